// dvstill merge as a user runs it: passes of a tape in files, the merged
// stream and the report in its three forms.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool/index_tape.h"
#include "tool/tape_passes.h"
#include "tool/tool_support.h"

namespace zeb::test {
namespace {

struct PassFiles {
    TempDir dir;
    std::vector<Bytes> tape;
    std::string args;  // the passes, quoted
};

// Cuts the fixture into raw frames, has makePass turn them into one stream per plan and writes the
// streams into files->dir. The frames stay in files->tape as the truth a merge is compared with.
// The fixture must hold at least one frame, since front() is read.
void makePassFiles(const char* fixture, PassFiles* files) {
    files->tape = rawFrames(readBytes(fixturePath(fixture)));
    // The first frame's size decides for the whole tape: a DV frame has 12 DIF sequences in the
    // 625-line system and 10 in the 525-line one, and the plans are laid out by that number.
    const int32_t sequences = files->tape.front().size() == kRawFrameBytes625 ? 12 : 10;
    uint32_t seed = 5;
    const char* names[] = {"a.dv", "b.dv", "c.dv"};
    int k = 0;
    // Name and seed advance together: a.dv is made with seed 5, b.dv with 6, c.dv with 7. names
    // has three entries, so a fourth plan would need a fourth name.
    for (const PassPlan& plan : threePassPlans(sequences)) {
        const std::string path = files->dir.file(names[k++]);
        writeBytes(path, makePass(files->tape, plan, seed++).stream);
        files->args += " " + shellQuote(path);
    }
}

TEST(DvstillMerge, WritesTheMergedTapeAndReportsWhatNoPassHolds) {
    for (const char* fixture : {"merge625.dv", "merge525.dv"}) {
        SCOPED_TRACE(fixture);
        PassFiles files;
        makePassFiles(fixture, &files);
        const std::string merged = files.dir.file("merged.dv");
        const ProgramRun text = dvstill("merge" + files.args + " -o " + shellQuote(merged));
        ASSERT_EQ(text.status, 0) << text.err;
        // The blank after "frame" keeps the summary's "7 frames" out of the count.
        EXPECT_EQ(linesWith(text.out, "frame "), 7) << text.out;
        // Blocks are told as sequence.block. Ten of them in sequence 3 from block 10 on end at 19:
        // this line shows the start of the run, " 10 still lost" its length and the JSON below its
        // last block.
        EXPECT_EQ(linesWith(text.out, "still damaged (3.10 3.11 3.12"), 1) << text.out;
        EXPECT_TRUE(contains(text.out, "'" + files.dir.file("b.dv") +
                                           "' frame 1 repeated by the capture (kept once)"))
            << text.out;
        EXPECT_TRUE(contains(text.out, "lacks it (dropped by the capture or lost)")) << text.out;
        EXPECT_TRUE(contains(text.out, "merged 7 frames from 3 passes:")) << text.out;
        // The leading blank keeps a number such as 110 from matching.
        EXPECT_TRUE(contains(text.out, " 10 still lost;")) << text.out;

        const std::vector<Bytes> out = rawFrames(readBytes(merged));
        // Checked before the loop, which would pass a merge that had lost its last frames.
        ASSERT_EQ(out.size(), 7u);
        for (size_t f = 0; f < out.size(); ++f) {
            // Tests both ways: the other frames must equal the tape's byte for byte, and frame 1
            // must differ, because no pass holds its ten lost blocks.
            EXPECT_EQ(out[f] == files.tape[f], f != 1) << f;
        }

        const ProgramRun json =
            dvstill("merge" + files.args + " --json -o " + shellQuote(files.dir.file("json.dv")));
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(contains(json.out, "\"stillDamaged\": 10,")) << json.out;
        EXPECT_TRUE(contains(json.out, "{\"sequence\": 3, \"block\": 19}")) << json.out;
        // With --json the summary is looked for in stderr, so that stdout holds the data; the text
        // form above has it in stdout.
        EXPECT_TRUE(contains(json.err, "merged 7 frames")) << json.err;
        const ProgramRun csv =
            dvstill("merge" + files.args + " --csv -o " + shellQuote(files.dir.file("csv.dv")));
        ASSERT_EQ(csv.status, 0) << csv.err;
        // Seven frames make seven rows, and the eighth line is the heading.
        EXPECT_EQ(linesWith(csv.out, ","), 8) << csv.out;
        // The newline ties the 1 to the start of a row, so a 1 in another column does not match.
        EXPECT_TRUE(contains(csv.out, "\n1,")) << csv.out;

        // An outside decoder's opinion of the merged stream, left out where the shell finds no
        // ffmpeg. With "-v error" ffmpeg prints errors alone, so an empty stderr means that it
        // decoded every frame without complaint.
        if (std::system("command -v ffmpeg >/dev/null 2>&1") == 0) {
            const ProgramRun decoded =
                runCommand("ffmpeg -nostdin -v error -i " + shellQuote(merged) + " -f null -");
            EXPECT_EQ(decoded.status, 0);
            EXPECT_EQ(decoded.err, "");
        }
    }
}

// A pass in a container (read by its own thread) beside a raw pass whose
// deck flagged a stretch: the container's frames fill it in.
TEST(DvstillMerge, TakesPassesInContainers) {
    TempDir dir;
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    const std::vector<Bytes> tape = rawFrames(stream);
    PassPlan plan;
    // The end is set to the frame count so that the raw pass runs to the last frame and the
    // flagged blocks below are the loss to be repaired.
    plan.end = static_cast<int32_t>(tape.size());
    // Flags 60 video blocks of DIF sequence 2 in frame 1, which is the number the report must give
    // as repaired.
    for (int32_t n = 0; n < 60; ++n) {
        plan.flagged[1].insert(videoNumber(2, n));
    }
    const std::string raw = dir.file("raw.dv");
    writeBytes(raw, makePass(tape, plan, 9).stream);
    for (const char* container : {"moving525.avi", "moving525.mov", "moving525.mkv"}) {
        SCOPED_TRACE(container);
        const std::string merged = dir.file("merged.dv");
        const ProgramRun run =
            dvstill("merge " + shellQuote(raw) + " " + shellQuote(fixturePath(container)) + " -o " +
                    shellQuote(merged));
        // Must stop the round on failure: merged.dv is the same path for the three containers, so
        // after a failed run the comparison below could read the file of the round before.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.out, " 60 video blocks repaired, 0 still lost;")) << run.out;
        EXPECT_TRUE(readBytes(merged) == stream);
    }
}

// convert, batch and index with --pass: the frames are the merged ones,
// made in memory; the still of a frame one pass lost blocks of is the
// undamaged tape's.
TEST(DvstillMerge, StillsAcrossPasses) {
    // Each picture from its own frame: the frames around a frame may be whole
    // in the tape and not in the merge, which would make their averages
    // differ.
    const std::string alone = " --frames-around 0";
    PassFiles files;
    makePassFiles("merge625.dv", &files);
    // The undamaged tape as a file, so that the reference pictures come from the same commands as
    // the merged ones.
    const std::string tape = files.dir.file("tape.dv");
    writeBytes(tape, readBytes(fixturePath("merge625.dv")));
    const std::string a = shellQuote(files.dir.file("a.dv"));
    const std::string others = " --pass " + shellQuote(files.dir.file("b.dv")) + " --pass " +
                               shellQuote(files.dir.file("c.dv"));
    // Frames that a.dv holds damaged and the other passes can make whole. Three pictures are made
    // of each: from the merge, from a.dv alone and from the tape.
    for (const char* frame : {"2", "4"}) {
        SCOPED_TRACE(frame);
        const std::string merged = files.dir.file(std::string("merged") + frame + ".bmp");
        const std::string single = files.dir.file(std::string("alone") + frame + ".bmp");
        const std::string truth = files.dir.file(std::string("tape") + frame + ".bmp");
        const ProgramRun run = dvstill("convert " + a + " " + shellQuote(merged) + " --frame " +
                                       frame + others + alone);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(
            dvstill("convert " + a + " " + shellQuote(single) + " --frame " + frame + alone).status,
            0);
        ASSERT_EQ(dvstill("convert " + shellQuote(tape) + " " + shellQuote(truth) + " --frame " +
                          frame + alone)
                      .status,
                  0);
        EXPECT_TRUE(readBytes(merged) == readBytes(truth));
        // Without this the equality above would prove little: a.dv alone must give a different
        // picture, so the right one can only come from the other passes.
        EXPECT_FALSE(readBytes(single) == readBytes(truth));
    }
    // Frame 1 keeps lost blocks after the merge and frame 2 does not, so a best frame with "0 lost
    // macroblocks" shows that the choice is made among merged frames.
    const ProgramRun best = dvstill("convert " + a + " " + shellQuote(files.dir.file("best.bmp")) +
                                    " --best 1-2" + others);
    ASSERT_EQ(best.status, 0) << best.err;
    EXPECT_TRUE(contains(best.err, "0 lost macroblocks")) << best.err;
    EXPECT_FALSE(contains(best.err, "warning")) << best.err;
    // Both batches name their pictures by frame number alone, so a picture of the merge and its
    // counterpart from the tape have the same name in two folders.
    const std::string batchMerged = files.dir.file("batch-merged");
    const std::string batchTape = files.dir.file("batch-tape");
    const ProgramRun batch =
        dvstill("batch --format bmp " + a + others + alone + " --quiet --output-dir " +
                shellQuote(batchMerged) + " --name 'f{frame}'");
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(linesWith(batch.err, "warning"), 1) << batch.err;  // frame 1: 10 blocks in no pass
    ASSERT_EQ(dvstill("batch --format bmp " + shellQuote(tape) + " --quiet --output-dir " +
                      shellQuote(batchTape) + " --name 'f{frame}'" + alone)
                  .status,
              0);
    ASSERT_EQ(filesIn(batchMerged), filesIn(batchTape));
    // Two empty folders would also be equal, hence the count.
    ASSERT_EQ(filesIn(batchMerged).size(), 7u);
    for (const std::string& name : filesIn(batchTape)) {
        // As in the merge itself, the picture of frame 1 has to differ and the other six have to
        // match.
        EXPECT_EQ(readBytes(batchMerged + "/" + name) == readBytes(batchTape + "/" + name),
                  name != "f1.bmp")
            << name;
    }
    const ProgramRun index = dvstill("index " + a + others + " --quiet --output-dir " +
                                     shellQuote(files.dir.file("index")));
    ASSERT_EQ(index.status, 0) << index.err;
    const std::string shots = readText(files.dir.file("index") + "/shots.json");
    EXPECT_TRUE(contains(shots, "\"frames\": 7")) << shots;
    // The passes belong to one source, so a second SRC beside --pass is a usage error (status 2),
    // even when it is the same file again.
    const ProgramRun two = dvstill("batch " + a + " " + a + others + " --output-dir " +
                                   shellQuote(files.dir.file("two")));
    EXPECT_EQ(two.status, 2);
    EXPECT_TRUE(contains(two.err, "give one SRC")) << two.err;
    // A single still has no frames to line up with the passes, which is refused as a usage error
    // too.
    const ProgramRun still = dvstill("convert " + shellQuote(fixturePath("photo625.dvf")) + " " +
                                     shellQuote(files.dir.file("x.bmp")) + others);
    EXPECT_EQ(still.status, 2);
    EXPECT_TRUE(contains(still.err, "--pass merges passes of a stream")) << still.err;
}

// index --pass: each shot counts the frames its first pass held damaged,
// those of them the merge made whole, and the frames still damaged after it
// (a frame the first pass lacks among them), in shots.json and on its card.
// Of the tape's two shots (frames 0-3, 4-6), frame 1 keeps blocks no pass
// holds; A's frame 4 holds a misread block that the other passes outvote.
TEST(DvstillMerge, IndexCountsPerShotTheFramesTheMergeRepaired) {
    // The entries of merge and card follow the order of the shots and are matched as literal text,
    // spaces and HTML entities included. The counts need not add up: for b.dv the first shot has 1
    // damaged, 1 repaired and 1 still damaged, as the last is a frame b.dv lacks.
    struct Case {
        const char* src;
        const char* merge[2];  // per shot, its "merge" of shots.json
        const char* card[2];   // per shot, its line on the page ("" for none)
    } cases[] = {
        {"a.dv",
         {"{\"firstPassDamaged\": 2, \"repaired\": 1, \"stillDamaged\": 1}",
          "{\"firstPassDamaged\": 1, \"repaired\": 1, \"stillDamaged\": 0}"},
         {"1 of 2 frames damaged in the first pass repaired by the other passes &middot; 1 frame "
          "still damaged",
          "1 of 1 frame damaged in the first pass repaired by the other passes &middot; 0 frames "
          "still damaged"}},
        // B starts at frame 2: frame 1 is still damaged, B never held it.
        {"b.dv",
         {"{\"firstPassDamaged\": 1, \"repaired\": 1, \"stillDamaged\": 1}",
          "{\"firstPassDamaged\": 0, \"repaired\": 0, \"stillDamaged\": 0}"},
         {"1 of 1 frame damaged in the first pass repaired by the other passes &middot; 1 frame "
          "still damaged",
          ""}},
        {"c.dv",
         {"{\"firstPassDamaged\": 2, \"repaired\": 1, \"stillDamaged\": 1}",
          "{\"firstPassDamaged\": 1, \"repaired\": 1, \"stillDamaged\": 0}"},
         {"1 of 2 frames damaged in the first pass repaired by the other passes &middot; 1 frame "
          "still damaged",
          "1 of 1 frame damaged in the first pass repaired by the other passes &middot; 0 frames "
          "still damaged"}},
    };
    for (const char* fixture : {"merge625.dv", "merge525.dv"}) {
        PassFiles files;
        makePassFiles(fixture, &files);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fixture) + " " + c.src);
            std::string others;
            // Each file takes its turn as the first pass and the other two follow as --pass; for
            // b.dv that is "--pass a.dv --pass c.dv".
            for (const char* pass : {"a.dv", "b.dv", "c.dv"}) {
                if (std::string(pass) != c.src) {
                    others += " --pass " + shellQuote(files.dir.file(pass));
                }
            }
            const std::string out = files.dir.file(std::string("index-") + c.src);
            const ProgramRun run = dvstill("index " + shellQuote(files.dir.file(c.src)) + others +
                                           " --quiet --output-dir " + shellQuote(out));
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<std::string> shots = shotEntries(readText(out + "/shots.json"));
            // The loop below indexes c.merge and c.card with s, and both have two entries.
            ASSERT_EQ(shots.size(), 2u);
            const std::string page = readText(out + "/index.html");
            for (size_t s = 0; s < shots.size(); ++s) {
                SCOPED_TRACE(s);
                EXPECT_EQ(jsonField(shots[s], "firstFrame"), s == 0 ? "0" : "4");
                EXPECT_EQ(jsonField(shots[s], "merge"), c.merge[s]);
                // The page counts shots from 1, so entry 0 is looked up as id="shot-1"; the
                // closing quote keeps shot-10 from matching.
                const size_t tile = page.find("id=\"shot-" + std::to_string(s + 1) + "\"");
                ASSERT_NE(tile, std::string::npos);
                // Cuts out this shot's card, from its id to the end of its figure, so that a line
                // on the other card cannot satisfy the checks.
                const std::string figure = page.substr(tile, page.find("</figure>", tile) - tile);
                const std::string line = std::string("<div class=\"merge\">Merge: ") + c.card[s];
                EXPECT_EQ(contains(figure, line), *c.card[s] != '\0') << figure;
                // For a shot without a line, the card must have no merge element at all, not just
                // a different text; for the others this agrees with the check above.
                EXPECT_EQ(contains(figure, "class=\"merge\""), *c.card[s] != '\0') << figure;
            }
        }
        // Without --pass there is no merge to tell of.
        const std::string out = files.dir.file("index-alone");
        const ProgramRun alone = dvstill("index " + shellQuote(files.dir.file("a.dv")) +
                                         " --quiet --output-dir " + shellQuote(out));
        ASSERT_EQ(alone.status, 0) << alone.err;
        for (const std::string& shot : shotEntries(readText(out + "/shots.json"))) {
            EXPECT_EQ(jsonField(shot, "merge"), "null");
        }
        EXPECT_FALSE(contains(readText(out + "/index.html"), "class=\"merge\""));
    }
}

TEST(DvstillMerge, RefusesWhatItCannotMerge) {
    PassFiles files;
    makePassFiles("merge625.dv", &files);
    const std::string text = files.dir.file("notes.txt");
    writeBytes(text, Bytes(4000, 'x'));
    const std::string merged = files.dir.file("merged.dv");
    // The first case is a mistake in the command line (status 2), the other two fail on what the
    // files turn out to be (status 1).
    struct Case {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {shellQuote(files.dir.file("a.dv")), 2, "two passes"},
        {shellQuote(files.dir.file("a.dv")) + " " + shellQuote(text), 1, "not DV"},
        {shellQuote(files.dir.file("a.dv")) + " " + shellQuote(files.dir.file("gone.dv")), 1,
         "gone.dv"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = dvstill("merge " + c.args + " -o " + shellQuote(merged));
        EXPECT_EQ(run.status, c.status) << c.args << run.err;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        // The cases share one output path, and this check holds for each of them because none
        // before it may create the file.
        EXPECT_FALSE(std::filesystem::exists(merged)) << c.args;
    }
}

}  // namespace
}  // namespace zeb::test
