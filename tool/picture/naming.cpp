/*
 * Turns the text of two command-line options into checked values and uses them to name pictures. A
 * clock offset or a template is parsed once, with every syntax error thrown as a usage failure, so
 * the later per-picture steps only walk the parsed pieces. For each picture, the facts of its
 * frame go through shiftClock and the text helpers, and the joined result is cleaned as a whole
 * for use as a file name. A parsed offset must be given to the template before it expands names,
 * whereas text takes its offset as an argument. NameBook then settles clashes between finished
 * names, its maps and counters guarded by one mutex.
 */
#include "picture/naming.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/common.h"
#include "format/calendar.h"

namespace dvstill {

namespace fs = std::filesystem;

namespace {

// Bounds the padding so that frameText's 32-byte buffer always has room: even an unpadded 64-bit
// number needs only 19 digits and a NUL.
constexpr int kMaxFrameWidth = 18;

const char* const kFieldList = "{stem}, {frame}, {frame:0N}, {timecode}, {date} and {time}";

// Never returns, so parse can go on after a failed check without an else: the piece it goes on
// with is always a valid one.
[[noreturn]] void failTemplate(const char* option, const std::string& text,
                               const std::string& problem) {
    throw Failure(std::string(option) + " " + quote(text) + ": " + problem, kExitUsage);
}

std::string replaceAll(std::string text, char from, char to) {
    for (char& c : text) {
        if (c == from) {
            c = to;
        }
    }
    return text;
}

[[noreturn]] void failOffset(const std::string& text, const std::string& problem) {
    throw Failure("--clock-offset " + quote(text) + ": " + problem, kExitUsage);
}

// The two limits are checked separately, years against years and everything else against days.
// 180000 days are 15552000000 seconds, which is why the sums are 64-bit.
constexpr int64_t kMostOffsetYears = 500;
constexpr int64_t kMostOffsetDays = 180000;

// Floor division, for the days of a negative count of seconds.
int64_t floorDiv(int64_t value, int64_t by) {
    // C++ division drops the fraction towards zero, so -1 / 86400 is 0; as 0 * 86400 is greater
    // than -1, the result is lowered to -1. This holds for a positive `by` only.
    const int64_t quotient = value / by;
    return quotient * by > value ? quotient - 1 : quotient;
}

}  // namespace

// Splits the text into numbers and the single character after each, then reads that string of
// characters as a pattern. "2h30m" gives 2, 30 and "hm", and "0:01:00:00" gives four numbers and
// three colons with a closing NUL.
ClockOffset parseClockOffset(const std::string& text) {
    size_t at = 0;
    bool backwards = false;
    // One sign is accepted, at the front, and it holds for the whole offset: "-1d2h" is 26 hours
    // back, not a day back and two hours forwards.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        backwards = text[at] == '-';
        ++at;
    }
    if (at == text.size()) {
        failOffset(text, "give e.g. +37y, -1d, +2h30m or -0:01:00:00");
    }
    // The numbers, each up to 7 digits (more is out of range anyway).
    std::vector<int64_t> numbers;
    std::string units;
    while (at < text.size()) {
        if (text[at] < '0' || text[at] > '9') {
            failOffset(text, std::string("expected a digit at '") + text[at] + "'");
        }
        int64_t number = 0;
        size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            // Leading zeros count as digits too. Seven digits keep every later product well inside
            // 64 bits: 9999999 days are about 8.6e11 seconds.
            if (digits == 7) {
                failOffset(text, "a number is too large");
            }
            number = number * 10 + (text[at] - '0');
        }
        numbers.push_back(number);
        // Any character is taken as a unit here and judged below; a number that ends the text gets
        // NUL, so both strings always have the same length.
        units += at < text.size() ? text[at++] : '\0';
    }
    ClockOffset offset;
    int64_t days = 0;
    int64_t seconds = 0;
    // One colon anywhere selects the clock form, so a mix such as "1:2h" is refused. The lengths 3
    // and 4 are given explicitly because the NUL that marks the last number is part of the
    // comparison.
    if (units.find(':') != std::string::npos) {
        // [D:]HH:MM:SS
        if (units != std::string("::\0", 3) && units != std::string(":::\0", 4)) {
            failOffset(text, "a time is [D:]HH:MM:SS");
        }
        // The pattern check has left three or four numbers, so `first` is 0 without days and 1
        // with them.
        const size_t first = numbers.size() - 3;
        days = first == 1 ? numbers[0] : 0;
        if (numbers[first] > 23 || numbers[first + 1] > 59 || numbers[first + 2] > 59) {
            failOffset(text, "hours run to 23, minutes and seconds to 59");
        }
        seconds = numbers[first] * 3600 + numbers[first + 1] * 60 + numbers[first + 2];
    } else {
        const std::string order = "ydhms";
        // The search for each unit starts behind the previous one, which enforces both order and
        // uniqueness: in "2h1d" the h moves `next` to 3, and d, at place 1, is no longer found.
        // Units may be skipped, as in "1y5s".
        size_t next = 0;
        for (size_t i = 0; i < numbers.size(); ++i) {
            const size_t place = order.find(units[i], next);
            if (units[i] == '\0' || place == std::string::npos) {
                failOffset(text, "units are y, d, h, m and s, each once, largest first");
            }
            next = place + 1;
            switch (units[i]) {
                case 'y':
                    // Years stay apart from the seconds because their length varies; shiftClock
                    // adds them to the calendar year.
                    offset.years = numbers[i];
                    break;
                case 'd':
                    days = numbers[i];
                    break;
                case 'h':
                    // With units there is no upper bound of 23 or 59: "+48h" is simply 172800
                    // seconds.
                    seconds += numbers[i] * 3600;
                    break;
                case 'm':
                    seconds += numbers[i] * 60;
                    break;
                default:
                    seconds += numbers[i];
                    break;
            }
        }
    }
    offset.seconds = days * 86400 + seconds;
    // Tested before the sign is applied, while both values are still zero or more, so an upper
    // bound is enough for shifts in either direction.
    if (offset.years > kMostOffsetYears || offset.seconds > kMostOffsetDays * 86400) {
        failOffset(text, "at most " + std::to_string(kMostOffsetYears) + " years and " +
                             std::to_string(kMostOffsetDays) + " days");
    }
    if (backwards) {
        offset.years = -offset.years;
        offset.seconds = -offset.seconds;
    }
    return offset;
}

// Applies the years to the calendar date first, then the seconds to a running count of days.
// Without a valid date the packs come back unchanged, even if their time is valid. The timecode is
// never touched.
zeb::FramePacks shiftClock(const zeb::FramePacks& packs, const ClockOffset& offset) {
    zeb::FramePacks shifted = packs;
    if (packs.date.state != zeb::PackState::Valid || offset.isZero()) {
        return shifted;
    }
    zeb::RecordingDate& date = shifted.date.value;
    const int64_t year = date.year + offset.years;
    // The day is cut to the length of the month in the shifted year before it is converted, since
    // a day such as 29 February may not exist there.
    const int64_t day = std::min<int64_t>(date.day, zeb::daysInMonth(year, date.month));
    int64_t days = zeb::daysFromCivil(year, date.month, day);
    const bool timed = packs.time.state == zeb::PackState::Valid;
    if (timed) {
        zeb::RecordingTime& time = shifted.time.value;
        // Date and time become one count of seconds, so a shift can cross midnight. 2001-01-01
        // 00:30:00 shifted by -1h lies 1800 seconds before its midnight: floorDiv gives the
        // previous day and 84600 seconds remain, which is 2000-12-31 23:30:00.
        const int64_t total =
            days * 86400 + time.hours * 3600 + time.minutes * 60 + time.seconds + offset.seconds;
        days = floorDiv(total, 86400);
        // Because the division rounds down, this is always 0 to 86399, also for a negative total.
        const int64_t ofDay = total - days * 86400;
        time.hours = static_cast<int32_t>(ofDay / 3600);
        time.minutes = static_cast<int32_t>(ofDay / 60 % 60);
        time.seconds = static_cast<int32_t>(ofDay % 60);
    } else {
        // Plain division is meant here, as a part of a day counts for nothing in either direction:
        // -36h moves the date back by one day, not two.
        days += offset.seconds / 86400;
    }
    int64_t newYear = 0;
    int64_t newMonth = 0;
    int64_t newDay = 0;
    zeb::civilFromDays(days, &newYear, &newMonth, &newDay);
    date.year = static_cast<int32_t>(newYear);
    date.month = static_cast<int32_t>(newMonth);
    date.day = static_cast<int32_t>(newDay);
    return shifted;
}

std::string timecodeText(const zeb::Timecode& timecode) {
    char text[zeb::kTimecodeTextBytes] = {};
    // A result of zero or less from the formatter means no text, whatever the buffer holds.
    return zeb::formatTimecode(timecode, text, sizeof text) > 0 ? text : "";
}

std::string timecodeText(const zeb::FramePacks& packs) {
    return packs.timecode.state == zeb::PackState::Valid ? timecodeText(packs.timecode.value) : "";
}

std::string dateText(const zeb::FramePacks& packs) {
    char text[zeb::kDateTextBytes] = {};
    // A valid state alone is not enough: the formatter may still return 0 for the value, and that
    // too gives an empty text.
    if (packs.date.state != zeb::PackState::Valid ||
        zeb::formatDate(packs.date.value, text, sizeof text) == 0) {
        return "";
    }
    return text;
}

std::string timeText(const zeb::FramePacks& packs) {
    char text[zeb::kTimeTextBytes] = {};
    if (packs.time.state != zeb::PackState::Valid ||
        zeb::formatTime(packs.time.value, text, sizeof text) == 0) {
        return "";
    }
    return text;
}

// Replaces byte for byte, so the length stays the same, and different texts can end up as one
// name: "a:b" and "a?b" both become "a-b".
std::string safeFileName(const std::string& text) {
    std::string safe = text;
    for (char& c : safe) {
        // Bytes from 0x80 up, as in UTF-8 names, must pass unchanged. Where char is signed they
        // would be negative and count as control characters without this cast.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|') {
            c = '-';
        }
    }
    return safe;
}

// Scans once from left to right, gathering plain text in `literal` and closing it whenever a field
// begins: "{date}_{frame:06}" becomes Date, the text "_" and Frame with width 6. A text that is
// not empty always leaves at least one piece, so an empty list can stand for the default names.
NameTemplate NameTemplate::parse(const std::string& text, const char* option) {
    if (text.empty()) {
        failTemplate(option, text,
                     std::string(option) == "--name" ? "a name cannot be empty"
                                                     : "the text cannot be empty");
    }
    NameTemplate result;
    std::string literal;
    // Skips empty text, so two adjoining fields have no piece between them.
    auto flush = [&]() {
        if (!literal.empty()) {
            result.pieces_.push_back({Field::Text, literal, 0});
            literal.clear();
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only a brace outside a field gets here, since a field's own closing brace is jumped over
        // below.
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                literal += '}';
                ++i;
                continue;
            }
            failTemplate(option, text, "a '}' without its '{' (write }} for a brace)");
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        // Must be tested before a field is looked for; "{{x}}" then gives the plain text "{x}".
        if (i + 1 < text.size() && text[i + 1] == '{') {
            literal += '{';
            ++i;
            continue;
        }
        const size_t close = text.find('}', i);
        if (close == std::string::npos) {
            failTemplate(option, text, "a '{' without its '}' (write {{ for a brace)");
        }
        const std::string inside = text.substr(i + 1, close - i - 1);
        const size_t colon = inside.find(':');
        // Without a colon, `colon` is npos and the name is everything between the braces.
        const std::string name = inside.substr(0, colon);
        Piece piece;
        if (name == "stem") {
            piece.field = Field::Stem;
        } else if (name == "frame") {
            piece.field = Field::Frame;
            result.usesFrame_ = true;
        } else if (name == "timecode") {
            piece.field = Field::Timecode;
        } else if (name == "date") {
            piece.field = Field::Date;
        } else if (name == "time") {
            piece.field = Field::Time;
        } else {
            failTemplate(option, text, "no field {" + name + "}; the fields are " + kFieldList);
        }
        if (piece.field == Field::Timecode || piece.field == Field::Date ||
            piece.field == Field::Time) {
            result.usesPacks_ = true;
        }
        if (colon != std::string::npos) {
            const std::string width = inside.substr(colon + 1);
            if (piece.field != Field::Frame) {
                failTemplate(option, text,
                             "{" + name + "} takes no width; only {frame} does, as {frame:06}");
            }
            int value = 0;
            bool valid = !width.empty() && width.size() <= 2;
            for (char d : width) {
                valid = valid && d >= '0' && d <= '9';
                value = value * 10 + (d - '0');
            }
            // "06" gives 6. "00" and "19" fall outside the range, and "006" is refused for its
            // three characters.
            if (!valid || value < 1 || value > kMaxFrameWidth) {
                failTemplate(option, text,
                             "{frame:" + width + "}: the width is 1 to " +
                                 std::to_string(kMaxFrameWidth) + " digits, as {frame:06}");
            }
            piece.width = value;
        }
        // The text before the field has to be stored first, or the pieces would be in the wrong
        // order.
        flush();
        result.pieces_.push_back(piece);
        // The loop's own increment then steps past the closing brace.
        i = close;
    }
    flush();
    return result;
}

// Looks only at the template's last text, never at what a field may bring in. "{stem}.png" gives
// ".png", while "{stem}." and "{date}.{frame}" give nothing, nor does a last dot that has a path
// separator behind it.
std::string NameTemplate::trailingExtension() const {
    if (pieces_.empty() || pieces_.back().field != Field::Text) {
        return "";
    }
    const std::string& last = pieces_.back().text;
    const size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot + 1 == last.size() ||
        last.find_first_of("/\\", dot) != std::string::npos) {
        return "";
    }
    return last.substr(dot);
}

namespace {

// The input's file name without its extension; standard input ("-") has no
// name of its own.
std::string stemOf(const PictureFacts& facts) {
    // Only the last extension goes: "a/b.tar.gz" gives "b.tar".
    return facts.source == "-" ? std::string("stdin")
                               : fs::path(facts.source).filename().stem().string();
}

// The width is a minimum, so longer numbers are not cut: 1234567 at width 6 keeps its seven
// digits. Width 0, from a plain {frame}, adds no zeros.
std::string frameText(const PictureFacts& facts, int width) {
    char number[32];
    std::snprintf(number, sizeof number, "%0*lld", width,
                  static_cast<long long>(facts.frame < 0 ? 0 : facts.frame));
    return number;
}

}  // namespace

std::string NameTemplate::text(const PictureFacts& facts, const ClockOffset& offset) const {
    // Uses the offset passed in and not the one stored by setClockOffset, which matters to expand
    // alone.
    const zeb::FramePacks packs = offset.isZero() ? facts.packs : shiftClock(facts.packs, offset);
    std::string line;
    for (const Piece& piece : pieces_) {
        switch (piece.field) {
            case Field::Text:
                line += piece.text;
                break;
            case Field::Stem:
                line += stemOf(facts);
                break;
            case Field::Frame:
                line += frameText(facts, piece.width);
                break;
            case Field::Timecode:
                line += timecodeText(facts.packs);
                break;
            case Field::Date:
                line += dateText(packs);
                break;
            case Field::Time:
                line += timeText(packs);
                break;
        }
    }
    return line;
}

std::string NameTemplate::expand(const PictureFacts& facts) const {
    const std::string stem = stemOf(facts);
    if (pieces_.empty()) {
        if (facts.frame < 0) {
            return safeFileName(stem);
        }
        char number[24];
        std::snprintf(number, sizeof number, "-%06lld", static_cast<long long>(facts.frame));
        return safeFileName(stem + number);
    }
    // Shifted once for all pieces, so that {date} and {time} agree when the shift crosses
    // midnight.
    const zeb::FramePacks packs =
        clockOffset_.isZero() ? facts.packs : shiftClock(facts.packs, clockOffset_);
    std::string name;
    for (const Piece& piece : pieces_) {
        switch (piece.field) {
            case Field::Text:
                name += piece.text;
                break;
            case Field::Stem:
                name += stem;
                break;
            case Field::Frame:
                name += frameText(facts, piece.width);
                break;
            case Field::Timecode: {
                const std::string value = timecodeText(facts.packs);
                // safeFileName replaces ':' but leaves ';' alone, so the drop-frame mark is turned
                // into a colon first: "01:02:03;04" ends as "01-02-03-04".
                name += value.empty() ? "no-timecode" : replaceAll(value, ';', ':');
                break;
            }
            case Field::Date: {
                const std::string value = dateText(packs);
                name += value.empty() ? "no-date" : value;
                break;
            }
            case Field::Time: {
                const std::string value = timeText(packs);
                name += value.empty() ? "no-time" : value;
                break;
            }
        }
    }
    // Done on the joined name, so that the template's own text and the input's stem are covered as
    // well as the field values.
    return safeFileName(name);
}

bool NameBook::take(const std::string& base, const std::string& extension, const std::string& owner,
                    std::string* holder) {
    // The mutex is not recursive, so no method of this class may call another one that locks while
    // holding it.
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves an existing entry as it is, so the first owner keeps the name. A refusal here
    // does not count as a changed name.
    auto [place, fresh] = owners_.emplace(base + extension, owner);
    if (!fresh && holder != nullptr) {
        *holder = place->second;
    }
    return fresh;
}

std::string NameBook::takeFree(const std::string& base, const std::string& extension,
                               const std::string& owner) {
    // Held for the whole search, so that no other thread can take a name between the test and the
    // entry.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string plain = base + extension;
    if (owners_.emplace(plain, owner).second) {
        return plain;
    }
    // Each repeat starts where the last one of the same name stopped.
    int64_t& n = nextSuffix_[plain];
    // A name repeated for the first time has a new entry of 0, which is raised to 2. `n` refers
    // into the map, so the increments below are kept for the next repeat.
    n = std::max<int64_t>(n, 2);
    std::string name;
    // Also steps over names that were taken in their own right: if "a-2.bmp" already has an owner,
    // the second "a.bmp" becomes "a-3.bmp", and the next search starts at 4.
    do {
        name = base + "-" + std::to_string(n++) + extension;
    } while (!owners_.emplace(name, owner).second);
    // The old value is compared, so only the first change is recorded while each one is counted.
    if (changed_++ == 0) {
        firstChanged_ = name;
        firstChangedOwner_ = owner;
    }
    return name;
}

int64_t NameBook::changed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changed_;
}

std::string NameBook::firstChanged(std::string* owner) const {
    // Returns copies made under the lock; both are empty while nothing has been changed. A
    // separate call of changed may already see a higher count, but the first name stays the same
    // once set.
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner != nullptr) {
        *owner = firstChangedOwner_;
    }
    return firstChanged_;
}

}  // namespace dvstill
