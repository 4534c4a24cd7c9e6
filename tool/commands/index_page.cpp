/*
 * Builds the index page and its JSON twin as strings, piece by piece; nothing here touches the
 * disk or keeps state between calls. The HTML pieces fit together in one order: pageStart, then
 * for each source sourceStart, its shotTile pieces and sourceEnd, and last pageEnd, since each
 * start leaves elements open that the matching end closes. The JSON is jsonStart, the shotJson
 * objects with commas put between them by the caller, then jsonEnd. Tile and object are drawn from
 * the same IndexedShot, so a new fact about a shot usually belongs in both.
 */
#include "commands/index_page.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "format/dv_packs.h"
#include "picture/naming.h"
#include "tape/frames.h"

namespace dvstill {

namespace {

// An absent timecode becomes an empty string, which orNull turns into JSON null and shotTile into
// "no timecode". The call must stay qualified: unqualified, the name would find this function,
// wrap the value in an optional again and recurse without end.
std::string timecodeText(const std::optional<zeb::Timecode>& timecode) {
    return timecode ? dvstill::timecodeText(*timecode) : "";
}

// Date and time are shown together or not at all: with either one absent the result is empty, as
// it is when formatDateTime reports nothing written.
std::string recordedText(const std::optional<zeb::RecordingDate>& date,
                         const std::optional<zeb::RecordingTime>& time) {
    if (!date || !time) {
        return "";
    }
    char text[zeb::kDateTimeTextBytes];
    return zeb::formatDateTime(*date, *time, text, sizeof text) > 0 ? text : "";
}

// JSON has no NaN or infinity, so a value that is not finite is written as null. The others get a
// fixed number of decimals: 1.23456 with 3 gives 1.235. The C locale in force has to use a point
// as its decimal mark, or the output is not JSON.
std::string number(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Here an empty text means the fact is absent, so it becomes a bare null rather than a quoted
// empty string.
std::string orNull(const std::string& text) {
    return text.empty() ? "null" : jsonString(text);
}

// Only a count of exactly 1 takes the singular: "1 frame", but "0 frames".
std::string plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The sources named in the page's heading; the rest are counted.
constexpr size_t kNamedSources = 3;

// The class names here are those written by shotTile, sourceStart and pageStart, and "missing" is
// the one kCheck adds, so a rename has to be made in all of them. The width of a small section is
// worked out from --tiles, which sourceStart sets: 3 tiles take 3 * 220 + 2 * 16 = 692 px, the 16
// px being the gap of the .shots grid.
const char* const kStyle = R"(
:root { color-scheme: dark; }
body { margin: 0; padding: 1.5rem 2rem 3rem; background: #17191c; color: #d8dadd;
       font: 14px/1.4 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
h1 { font-size: 1.5rem; font-weight: 600; margin: 0 0 .25rem; }
h2 { font-size: 1.05rem; font-weight: 600; margin: 2rem 0 .75rem; color: #b7c4d1;
     border-bottom: 1px solid #30343a; padding-bottom: .35rem; }
h2 small { font-weight: 400; color: #8a9099; margin-left: .6rem; }
h2 small span { white-space: nowrap; }
p.summary { margin: 0; color: #9aa0a8; }
p.problem { color: #f0a35e; }
.sources { display: flex; flex-wrap: wrap; align-items: flex-start; column-gap: 24px; }
section.source { flex: 1 1 100%; min-width: 0; }
section.source.small { flex: 0 1 auto; max-width: 100%;
                       width: calc(var(--tiles) * 220px + (var(--tiles) - 1) * 16px); }
section.source.small .shots { grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); }
section.source.small h2 { font-size: .95rem; margin-top: 1.5rem; overflow-wrap: anywhere; }
section.source.small h2 small { display: block; margin-left: 0; }
.shots { display: grid; grid-template-columns: repeat(auto-fill, minmax(230px, 1fr)); gap: 16px; }
figure.shot { margin: 0; background: #23262b; border: 1px solid #30343a; border-radius: 6px;
              overflow: hidden; }
figure.shot.damaged { border-color: #b5523b; }
figure.shot a.still, figure.shot span.still { display: block; background: #000; }
figure.shot img { display: block; width: 100%; height: auto; }
figure.shot.missing img { min-height: 60px; }
figure.shot.missing a.still::after, figure.shot.missing span.still::after {
    content: "picture missing"; display: block; padding: .3rem; color: #f0a35e; }
figcaption { padding: .45rem .6rem .6rem; }
figcaption .title { display: flex; justify-content: space-between; font-weight: 600; }
figcaption .title .why { font-weight: 400; color: #8a9099; font-size: .85em; }
figcaption .tc { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; color: #e9e3c4;
                 white-space: nowrap; font-size: .92em; }
figcaption .when { color: #b7c4d1; }
figcaption .length { color: #9aa0a8; }
figcaption .mark { color: #ff8a65; font-weight: 600; }
figcaption .merge { color: #81c784; }
figcaption .none { color: #6b7078; }
)";

// Marks every picture that does not load (a thumbnail the folder lost, a
// still that is not there) and counts them on the page's body.
const char* const kCheck = R"(
(function () {
  function settle(figure) { if (figure) { figure.classList.add("missing"); } }
  window.addEventListener("load", function () {
    var thumbs = document.querySelectorAll("figure.shot img");
    var shown = 0, missing = 0;
    for (var i = 0; i < thumbs.length; i++) {
      if (thumbs[i].complete && thumbs[i].naturalWidth > 0) { shown++; }
      else { missing++; settle(thumbs[i].closest("figure")); }
    }
    document.body.setAttribute("data-thumbnails", shown + " shown, " + missing + " missing");
    var links = document.querySelectorAll("figure.shot a.still");
    var pending = links.length, loaded = 0, lost = 0;
    function done() {
      if (pending === 0) {
        document.body.setAttribute("data-stills", loaded + " loaded, " + lost + " missing");
      }
    }
    done();
    Array.prototype.forEach.call(links, function (link) {
      var probe = new Image();
      probe.onload = function () { loaded++; pending--; done(); };
      probe.onerror = function () { lost++; pending--; settle(link.closest("figure")); done(); };
      probe.src = link.getAttribute("href");
    });
  });
})();
)";

}  // namespace

// Padded to four digits so that names sort in shot order up to 9999: 7 gives shot-0007.png. A
// longer number is not cut: 12345 gives shot-12345.png. The cast makes the argument match %lld
// where int64_t is a plain long.
std::string shotFileName(int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "shot-%04lld.png", static_cast<long long>(number));
    return text;
}

// The 525-line system runs at 30000/1001 frames a second, about 29.97, and any other value is
// taken as 25. So 300 frames last 10.01 s in the first case and 12 s in the second.
double shotSeconds(int64_t frames, zeb::DvSystem system) {
    return static_cast<double>(frames) / (system == zeb::kSystem525 ? 30000.0 / 1001.0 : 25.0);
}

// The result fits both element text and attribute values, as both kinds of quote are escaped along
// with &, < and >. It must be applied once only: a second pass would turn &lt; into &amp;lt;. Each
// branch of the loop moves `at` forward, which is what ends it.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8CharBytes(text, at);
        if (length == 0) {
            // The page is UTF-8: a byte of a file name that is no part of a
            // UTF-8 character is shown as U+FFFD.
            out += "&#xFFFD;";
            // Skip a single byte, so that a whole character starting right after the bad byte is
            // still recognised.
            ++at;
            continue;
        }
        // A character of several bytes is none of the five escaped below, so it is copied whole.
        if (length > 1) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        const char c = text[at++];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Returns one object with no comma or newline after it. Facts a shot lacks are written as null
// instead of being left out, so every shot has the same keys.
std::string shotJson(const IndexedShot& shot, const std::string& sourcePath) {
    const zeb::ShotSummary& s = shot.summary;
    std::string json = "{\"number\": " + std::to_string(shot.number);
    json += ", \"source\": " + std::to_string(shot.source);
    // jsonPathMember supplies the whole member, name and value, so no key is written in front of
    // it.
    json += ", " + jsonPathMember("sourcePath", sourcePath);
    json += ", \"firstFrame\": " + std::to_string(s.firstFrame);
    json += ", \"lastFrame\": " + std::to_string(s.lastFrame);
    json += ", \"frames\": " + std::to_string(s.frames);
    json += ", \"seconds\": " + number(shotSeconds(s.frames, s.system), 3);
    json += ", \"length\": " + jsonString(lengthText(s.frames, s.system));
    json += ", \"system\": " + std::to_string(s.system);
    json += std::string(", \"aspect\": ") + (s.aspect != 0 ? "\"16:9\"" : "\"4:3\"");
    json += ", \"start\": " + jsonString(zeb::shotStartName(s.start));
    // A negative change stands for no value and is written as null; 0 is a real value and is kept.
    json += ", \"startChange\": " + (s.startChange >= 0 ? number(s.startChange, 2) : "null");
    json += ", \"startTimecode\": " + orNull(timecodeText(s.firstTimecode));
    json += ", \"endTimecode\": " + orNull(timecodeText(s.lastTimecode));
    json += ", \"recordingStart\": " + orNull(recordedText(s.firstDate, s.firstTime));
    json += ", \"recordingEnd\": " + orNull(recordedText(s.lastDate, s.lastTime));
    json += ", \"damagedFrames\": " + std::to_string(s.damagedFrames);
    json += std::string(", \"damaged\": ") + (s.damagedFrames > 0 ? "true" : "false");
    // staCounts is indexed by the value of BlockState. The four states are kept apart here, while
    // shotTile shows only their sum.
    json += ", \"staPrevious\": " +
            std::to_string(s.staCounts[static_cast<int>(zeb::BlockState::FromPrevious)]);
    json += ", \"staNext\": " +
            std::to_string(s.staCounts[static_cast<int>(zeb::BlockState::FromNext)]);
    json += ", \"staOther\": " +
            std::to_string(s.staCounts[static_cast<int>(zeb::BlockState::ConcealedOther)]);
    json += ", \"staUnconcealed\": " +
            std::to_string(s.staCounts[static_cast<int>(zeb::BlockState::Unconcealed)]);
    json += ", \"damagedEven\": " + std::to_string(s.damagedEven);
    json += ", \"damagedOdd\": " + std::to_string(s.damagedOdd);
    json += ", \"headClogFrames\": " + std::to_string(s.headClogFrames);
    // stillDamaged comes from the summary, not from the repair, so it equals damagedFrames above:
    // with a merge, the summary counts the damage left after it.
    if (shot.repair) {
        json +=
            ", \"merge\": {\"firstPassDamaged\": " + std::to_string(shot.repair->firstPassDamaged) +
            ", \"repaired\": " + std::to_string(shot.repair->repaired) +
            ", \"stillDamaged\": " + std::to_string(s.damagedFrames) + "}";
    } else {
        json += ", \"merge\": null";
    }
    // An empty file name is the sign that the shot has no thumbnail; its frame and size mean
    // nothing then and are not written.
    if (shot.thumbnail.empty()) {
        json += ", \"thumbnail\": null";
    } else {
        json += ", \"thumbnail\": {\"file\": " + jsonString(shot.thumbnail) +
                ", \"frame\": " + std::to_string(shot.thumbnailFrame) +
                ", \"width\": " + std::to_string(shot.thumbnailWidth) +
                ", \"height\": " + std::to_string(shot.thumbnailHeight) + "}";
    }
    // The score's three fractional parts go through number(), so one that is not finite becomes
    // null without spoiling the rest of the object.
    if (!shot.still) {
        json += ", \"still\": null";
    } else {
        const IndexedStill& still = *shot.still;
        json += ", \"still\": {\"file\": " + jsonString(still.file) +
                ", \"frame\": " + std::to_string(still.frame) +
                ", \"width\": " + std::to_string(still.width) +
                ", \"height\": " + std::to_string(still.height) +
                ", \"candidates\": " + std::to_string(still.candidates) +
                ", \"score\": " + number(still.score.score, 3) +
                ", \"detail\": " + number(still.score.detail, 3) +
                ", \"fieldDifference\": " + number(still.score.fieldDifference, 3) +
                ", \"lostMacroblocks\": " + std::to_string(still.score.lostMacroblocks) +
                ", \"errorBlocks\": " + std::to_string(still.score.errorBlocks) +
                ", \"inconsistentBlocks\": " + std::to_string(still.score.inconsistentBlocks) + "}";
    }
    return json + "}";
}

// The figure's id makes each shot a link target, such as #shot-12, so shot numbers must be unique
// over the whole page and not just within a source. The data- attributes repeat the number and
// frame range for scripts.
std::string shotTile(const IndexedShot& shot) {
    const zeb::ShotSummary& s = shot.summary;
    const std::string id = "shot-" + std::to_string(shot.number);
    std::string html = "<figure class=\"shot" + std::string(s.damagedFrames > 0 ? " damaged" : "") +
                       "\" id=\"" + id + "\" data-shot=\"" + std::to_string(shot.number) +
                       "\" data-first-frame=\"" + std::to_string(s.firstFrame) +
                       "\" data-last-frame=\"" + std::to_string(s.lastFrame) + "\">\n";
    // Stays empty without a thumbnail; the element around it is written all the same, so the tile
    // keeps its structure.
    std::string picture;
    if (!shot.thumbnail.empty()) {
        picture = "<img src=\"" + htmlEscape(shot.thumbnail) + "\" width=\"" +
                  std::to_string(shot.thumbnailWidth) + "\" height=\"" +
                  std::to_string(shot.thumbnailHeight) + "\" alt=\"Shot " +
                  std::to_string(shot.number) + ", frame " + std::to_string(shot.thumbnailFrame) +
                  "\">";
    }
    // Only a shot with a still becomes a link. kCheck probes the href of every a.still and counts
    // those that fail, so a link without a file would be reported as a missing picture; a span is
    // left out of that count.
    if (shot.still) {
        html += "  <a class=\"still\" href=\"" + htmlEscape(shot.still->file) +
                "\" title=\"Best still: frame " + std::to_string(shot.still->frame) + "\">" +
                picture + "</a>\n";
    } else {
        html += "  <span class=\"still\">" + picture + "</span>\n";
    }
    const std::string startTc = timecodeText(s.firstTimecode);
    const std::string endTc = timecodeText(s.lastTimecode);
    const std::string recorded = recordedText(s.firstDate, s.firstTime);
    html += "  <figcaption>\n";
    html += "    <div class=\"title\"><span>Shot " + std::to_string(shot.number) +
            "</span><span class=\"why\">" + htmlEscape(zeb::shotStartName(s.start)) +
            "</span></div>\n";
    // The start timecode alone decides whether the line is shown.
    if (startTc.empty()) {
        html += "    <div class=\"tc none\">no timecode</div>\n";
    } else {
        html += "    <div class=\"tc\"><span class=\"start\">" + startTc +
                "</span> &ndash; <span class=\"end\">" + endTc + "</span></div>\n";
    }
    if (recorded.empty()) {
        html += "    <div class=\"when none\">no recording date</div>\n";
    } else {
        html += "    <div class=\"when\"><time>" + recorded + "</time></div>\n";
    }
    html += "    <div class=\"length\">" + plural(s.frames, "frame", "frames") + " &middot; " +
            lengthText(s.frames, s.system) + " &middot; frames " + std::to_string(s.firstFrame) +
            "&ndash;" + std::to_string(s.lastFrame) + "</div>\n";
    // Head clogs and flagged blocks are mentioned only inside this mark, so a shot without damaged
    // frames shows neither, though shotJson still gives their counts. A full mark reads "3 damaged
    // frames · head clog in 2 frames · 40 blocks flagged by the deck".
    if (s.damagedFrames > 0) {
        html += "    <div class=\"mark\">&#9888; " +
                plural(s.damagedFrames, "damaged frame", "damaged frames");
        // A clogged head, with what the deck put in its blocks' place.
        if (s.headClogFrames > 0) {
            html += " &middot; head clog in " + plural(s.headClogFrames, "frame", "frames");
        }
        const int64_t flagged = s.staCounts[static_cast<int>(zeb::BlockState::FromPrevious)] +
                                s.staCounts[static_cast<int>(zeb::BlockState::FromNext)] +
                                s.staCounts[static_cast<int>(zeb::BlockState::ConcealedOther)] +
                                s.staCounts[static_cast<int>(zeb::BlockState::Unconcealed)];
        if (flagged > 0) {
            html += " &middot; " + plural(flagged, "block", "blocks") + " flagged by the deck";
        }
        html += "</div>\n";
    }
    // What the other passes made of the first pass's damage.
    if (shot.repair && (shot.repair->firstPassDamaged > 0 || s.damagedFrames > 0)) {
        const ShotRepair& repair = *shot.repair;
        html += "    <div class=\"merge\">Merge: ";
        // With 5 frames damaged at first and 4 repaired, the line reads "4 of 5 frames damaged in
        // the first pass repaired by the other passes · 1 frame still damaged".
        if (repair.firstPassDamaged > 0) {
            html += std::to_string(repair.repaired) + " of " +
                    plural(repair.firstPassDamaged, "frame damaged in the first pass",
                           "frames damaged in the first pass") +
                    " repaired by the other passes";
        } else {
            // Reached only when the merge has damaged frames although the first pass had none,
            // because the outer test lets a shot with neither go by without this line.
            html += "no frame damaged in the first pass";
        }
        html += " &middot; " +
                plural(s.damagedFrames, "frame still damaged", "frames still damaged") + "</div>\n";
    }
    html += "  </figcaption>\n</figure>\n";
    return html;
}

// The totals stand at the head of the page, so the shots and frames of all sources must be known
// before this first piece is made. It leaves the body and the "sources" div open for pageEnd.
std::string pageStart(const std::vector<IndexedSource>& sources, int64_t shots, int64_t frames) {
    // A card's worth of sources is named by the first few and a count.
    std::string names;
    // Five sources give "a.dv, b.dv, c.dv and 2 more". Only file names are used here; the full
    // path stands in each source's own heading.
    for (size_t k = 0; k < sources.size() && k < kNamedSources; ++k) {
        names += (names.empty() ? "" : ", ") +
                 std::filesystem::path(sources[k].path).filename().string();
    }
    if (sources.size() > kNamedSources) {
        names += " and " + std::to_string(sources.size() - kNamedSources) + " more";
    }
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The joined names are escaped where they are inserted, here and in the h1, so `names` itself
    // must stay raw.
    html += "<title>Shots of " + htmlEscape(names) + "</title>\n";
    // Style and script are put inline, so the page needs no files beside it except its pictures.
    // The script can stand in the head because it waits for the load event before it looks for any
    // figure.
    html += "<style>" + std::string(kStyle) + "</style>\n";
    html += "<script>" + std::string(kCheck) + "</script>\n</head>\n<body>\n";
    html += "<h1>Shots of " + htmlEscape(names) + "</h1>\n";
    html += "<p class=\"summary\">" + plural(shots, "shot", "shots") + " in " +
            plural(frames, "frame", "frames") + " of " +
            plural(static_cast<int64_t>(sources.size()), "source", "sources") +
            ". Each picture links to the shot's best still.</p>\n";
    return html + "<div class=\"sources\">\n";
}

// Leaves the section and its "shots" div open for the tiles; sourceEnd closes both.
std::string sourceStart(const IndexedSource& source) {
    // A source of a few shots takes the width of its tiles, beside the
    // next; a longer one the whole width.
    std::string html = "<section class=\"source\">\n";
    // The limit is inclusive. A source with no shots keeps the full width, since --tiles: 0 would
    // make the calculated width negative. Two shots give 2 * 220 + 16 = 456 px.
    if (source.shots > 0 && source.shots <= kSharedRowShots) {
        html = "<section class=\"source small\" style=\"--tiles: " + std::to_string(source.shots) +
               "\">\n";
    }
    // Each fact kept whole where the heading wraps.
    std::string facts = "<span>" + htmlEscape(source.kind) + "</span> &middot; <span>" +
                        plural(source.frames, "frame", "frames") + "</span> &middot; <span>" +
                        plural(source.shots, "shot", "shots") + "</span>";
    if (source.damagedFrames > 0) {
        facts += " &middot; <span>" +
                 plural(source.damagedFrames, "damaged frame", "damaged frames") + "</span>";
    }
    html += "<h2>" + htmlEscape(source.path) + "<small>" + facts + "</small></h2>\n";
    // The reason a source could not be read whole goes above its tiles, which still follow for the
    // shots that were found.
    if (!source.problem.empty()) {
        html += "<p class=\"problem\">" + htmlEscape(source.problem) + "</p>\n";
    }
    return html + "<div class=\"shots\">\n";
}

// Closes the "shots" div, then the section, the reverse of the order in which sourceStart opened
// them.
std::string sourceEnd() {
    return "</div>\n</section>\n";
}

// The div closed here is the "sources" one from pageStart, so the last source must have been ended
// before.
std::string pageEnd() {
    return "</div>\n</body>\n</html>\n";
}

// Opens the object and its "shots" array; jsonEnd closes both.
std::string jsonStart() {
    return "{\n\"shots\": [\n";
}

// Begins by closing the "shots" array, so the last shot must not be followed by a comma. The
// totals are taken as given and not summed from the sources, so the caller has to keep the two in
// step.
std::string jsonEnd(const std::vector<IndexedSource>& sources, int64_t shots, int64_t frames,
                    bool stills) {
    std::string json = "\n],\n\"sources\": [";
    for (size_t i = 0; i < sources.size(); ++i) {
        const IndexedSource& source = sources[i];
        // The comma goes before each source but the first, which leaves none after the last; with
        // no sources the array is simply empty.
        json += std::string(i == 0 ? "\n" : ",\n") + "{" + jsonPathMember("path", source.path) +
                ", \"kind\": " + jsonString(source.kind) +
                ", \"frames\": " + std::to_string(source.frames) +
                ", \"damagedFrames\": " + std::to_string(source.damagedFrames) +
                ", \"shots\": " + std::to_string(source.shots) +
                ", \"problem\": " + orNull(source.problem) + "}";
    }
    json += "\n],\n\"totals\": {\"shots\": " + std::to_string(shots) +
            ", \"frames\": " + std::to_string(frames) +
            ", \"sources\": " + std::to_string(sources.size()) + "},\n";
    // The limits used in telling shots apart are stored with the result, rounded to one decimal.
    json += "\"cutThreshold\": " + number(zeb::kCutThreshold, 1) + ",\n";
    json += "\"recordedCutThreshold\": " + number(zeb::kRecordedCutThreshold, 1) + ",\n";
    json += "\"recordingJumpSeconds\": " + number(zeb::kRecordingJumpSeconds, 1) + ",\n";
    // This is the flag passed in, not a sign that every shot has a still: a single shot's "still"
    // can be null while it is true.
    json += std::string("\"stills\": ") + (stills ? "true" : "false") + "\n}\n";
    return json;
}

}  // namespace dvstill
