// How a run ends: the notes and the exit status chosen from the facts, including which status wins
// when several endings apply at once, and the library's words for an input that ended short.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "app/ending.h"
#include "run/endingNotes.h"

namespace {

// A raw file of 10 frames, read to its end, with the console on.
RunFacts completeRun() {
    // Each case below starts from this baseline and sets just the fields that matter to it, so
    // anything it leaves alone still describes a finished run of 10 frames with the console on.
    RunFacts f;
    f.details.end = LUMAQC_END_COMPLETE;
    f.details.frames = 10;
    f.console = true;
    return f;
}

// One row of the table. The change is applied to a fresh completeRun(), and both note lists are
// compared whole, so an extra, missing or reordered note fails the case.
struct EndingCase {
    const char* name;
    std::function<void(RunFacts&)> change;
    int status;
    std::vector<std::string> runNotes;
    std::vector<std::string> outputNotes;
};

// The order pinned here is signal, read error, write error, closed pipe, then the decoder's own
// status. A case named for outranking also sets endings of lower rank, so a swapped check yields a
// different status.
TEST(Ending, StatusAndNotesFollowTheFirstEndingThatApplies) {
    const std::vector<EndingCase> cases = {
        {"complete", [](RunFacts&) {}, 0, {}, {}},
        {"signal outranks read error, write error and closed pipe",
         [](RunFacts& f) {
             // Everything applies at once. The status is 128 + SIGINT (2) = 130, and the read
             // error's note is dropped, but the failed log write is still told because output
             // notes do not depend on which status wins.
             f.interrupted = true;
             f.signal = SIGINT;
             f.details.end = LUMAQC_END_READ_ERROR;
             f.details.frames = 5;
             f.inputNotes = {"read error at frame 5 of in.yuv: Input/output error"};
             f.writeFailures = {"the log l.csv"};
             f.readerGone = true;
         },
         130, {"stopped by SIGINT after 5 frames"}, {"write error on the log l.csv"}},
        {"signal outranks the decoder's notes",
         [](RunFacts& f) {
             // 128 + SIGTERM (15) = 143. Neither the decoder's status 2 nor its note comes
             // through.
             f.interrupted = true;
             f.signal = SIGTERM;
             f.compressed = true;
             f.inputNotes = {"decoder says"};
             f.details.decode_status = 2;
         },
         143, {"stopped by SIGTERM after 10 frames"}, {}},
        {"report abandoned after the last row",
         [](RunFacts& f) {
             // interrupted stays unset because the rows were all done, so there is no run note.
             // The signal still gives 128 + SIGHUP (1) = 129, and the note moves to the outputs
             // with the report's path.
             f.reportAbandoned = true;
             f.signal = SIGHUP;
             f.reportPath = "r.html";
         },
         129, {}, {"stopped by SIGHUP while writing the report; r.html was not written"}},
        {"read error outranks write error and closed pipe, reported by the console",
         [](RunFacts& f) {
             f.details.end = LUMAQC_END_READ_ERROR;
             // With the console on, this text must not come back from runNotes, or the user would
             // read it twice.
             f.inputNotes = {"read error at frame 3 of in.yuv: Input/output error"};
             f.writeFailures = {"standard output"};
             f.readerGone = true;
         },
         255, {}, {"write error on standard output"}},
        {"read error without the console is a note",
         [](RunFacts& f) {
             f.details.end = LUMAQC_END_READ_ERROR;
             f.inputNotes = {"read error at frame 3 of in.yuv: Input/output error"};
             f.console = false;
         },
         255, {"read error at frame 3 of in.yuv: Input/output error"}, {}},
        {"a compressed input's read error is told by its decoder, console or not",
         [](RunFacts& f) {
             f.details.end = LUMAQC_END_READ_ERROR;
             f.compressed = true;
             f.inputNotes = {"decoder says"};
             // 255 is also the status of a plain read error, so this case rests on the note:
             // compressed lets it through although the console is on.
             f.details.decode_status = 255;
         },
         255, {"decoder says"}, {}},
        {"write error outranks closed pipe and the decoder's status",
         [](RunFacts& f) {
             // Two failures give two notes in the order they were recorded, but a single status of
             // 1.
             f.writeFailures = {"a", "b"};
             f.readerGone = true;
             f.compressed = true;
             f.details.decode_status = 3;
         },
         1, {}, {"write error on a", "write error on b"}},
        {"closed pipe outranks the decoder's status",
         [](RunFacts& f) {
             // 141 is 128 + SIGPIPE (13), reached with no signal in the facts, and a closed pipe
             // adds no note.
             f.readerGone = true;
             f.compressed = true;
             f.details.decode_status = 2;
         },
         141, {}, {}},
        {"the decoder's notes and status",
         [](RunFacts& f) {
             f.compressed = true;
             f.inputNotes = {"one", "two"};
             f.details.decode_status = 2;
             f.details.frames = 0;
         },
         2, {"one", "two"}, {}},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that no change leaks into the next.
        RunFacts f = completeRun();
        c.change(f);
        EXPECT_EQ(exitStatus(f), c.status);
        EXPECT_EQ(runNotes(f), c.runNotes);
        EXPECT_EQ(outputNotes(f), c.outputNotes);
    }
}

// A 64x48 raw file of 10 frames, read to its end.
InputEnding completeInput() {
    InputEnding f;
    f.outcome.end = RunEnd::Complete;
    f.outcome.frames = 10;
    f.input = "in.yuv";
    f.count = 10;
    // One 4:2:0 frame: 3072 luma bytes plus 1536 chroma bytes, 4608 in all. The expected notes
    // quote these sizes.
    f.frameBytes = 64 * 48 * 3 / 2;
    f.lumaBytes = 64 * 48;
    f.inputBytes = 10 * f.frameBytes;
    return f;
}

TEST(Ending, ShortInputsSayWhereTheyEnded) {
    const struct {
        const char* name;
        std::function<void(InputEnding&)> change;
        std::vector<std::string> notes;
    } cases[] = {
        {"complete", [](InputEnding&) {}, {}},
        {"empty input",
         [](InputEnding& f) {
             f.outcome = {RunEnd::EndOfInput, 0, 0, {}};
             f.inputBytes = 0;
             // A count of -1 means no count was given.
             f.count = -1;
         },
         {"nothing to analyse: the input is empty"}},
        {"shorter than one frame",
         [](InputEnding& f) {
             f.outcome = {RunEnd::Incomplete, 0, 0, {ReadStatus::Partial, 100, 0}};
             f.inputBytes = 100;
         },
         {"nothing to analyse: the input is shorter than one frame (100 of 4608 bytes)"}},
        {"start past the end",
         [](InputEnding& f) {
             f.outcome = {RunEnd::EndOfInput, 0, 5, {}};
             f.start = 5;
             // 13831 bytes divided by 4608 gives 3 whole frames; the 7 bytes left over do not
             // count as a frame.
             f.inputBytes = 3 * f.frameBytes + 7;
         },
         {"nothing to analyse: start frame 5 is past the end of the input (3 whole frames)"}},
        {"zero frames asked for",
         [](InputEnding& f) {
             f.outcome.frames = 0;
             // Zero rows were asked for, so the run is complete and the "nothing to analyse" notes
             // must stay away.
             f.requested = 0;
             f.count = 0;
         },
         {}},
        {"file ends inside a frame",
         [](InputEnding& f) { f.outcome = {RunEnd::Incomplete, 4, 4, {ReadStatus::Partial, 1000, 0}}; },
         {"frame 4 is incomplete (1000 of 3072 luma bytes read); analysis stops here"}},
        {"stream without a count ends inside a frame",
         [](InputEnding& f) {
             // The luma plane arrived whole (3072 bytes) and the chroma did not, so a luma count
             // would read as a full frame. For a stream the note therefore uses streamFrameBytes
             // against the whole frame, 4000 of 4608, where the file case above counts luma bytes.
             f.outcome = {RunEnd::Incomplete, 4, 4, {ReadStatus::Partial, 3072, 0}};
             f.stream = true;
             f.count = -1;
             f.streamFrameBytes = 4000;
         },
         {"frame 4 is incomplete (4000 of 4608 bytes read); analysis stops here"}},
        {"input ends before the count", [](InputEnding& f) { f.outcome = {RunEnd::EndOfInput, 6, 6, {}}; },
         {"the input ended after frame 5; analysis stops here"}},
        {"input ends with no count",
         [](InputEnding& f) {
             f.outcome = {RunEnd::EndOfInput, 6, 6, {}};
             // The outcome is the same as in the case above, where a count of 10 was left unmet.
             // Without a count, running out of input is the normal end and gets no note.
             f.count = -1;
         },
         {}},
        {"read error",
         [](InputEnding& f) { f.outcome = {RunEnd::ReadError, 3, 3, {ReadStatus::Error, 0, EIO}}; },
         {"read error at frame 3 of in.yuv: Input/output error"}},
        {"stopped by the reader", [](InputEnding& f) { f.outcome = {RunEnd::SinkStopped, 4, 0, {}}; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputEnding f = completeInput();
        c.change(f);
        EXPECT_EQ(inputEndingNotes(f), c.notes);
    }
}

}  // namespace
