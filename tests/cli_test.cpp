// Runs the built lumaqc binary on generated YUV files in a temporary working directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli.h"
#include "support/frames.h"

namespace {

// Holds the command line of lumaqc to exact results: exit status, console text, error text and the
// default log. A test writes a small clip into the fixture's directory, starts the binary there
// through run, and reads the log back through log once the process has ended. Frame counts and
// messages follow from the byte sizes of the clips, where a frame is its luma plane followed by
// two chroma planes. Several tests also pin down how far a failed run gets, by whether the log is
// absent, empty or holds just its header.
const std::string BIN = LUMAQC_BIN;
const std::string LOG = "metricsResultsCSV.csv";

// Each test gets a new fixture object and with it a new directory, so a check that no log exists
// cannot be upset by a log from another test.
class Cli : public ::testing::Test {
protected:
    TempDir dir;
    ProcessResult run(const std::vector<std::string>& args) { return runProcess(BIN, args, dir.path()); }
    std::string log() const { return readFile(dir.file(LOG)); }
};

// One argument alone is a compressed video (see the decoding tests).
TEST_F(Cli, TooFewArgumentsPrintUsageAndCreateNoLog) {
    // Covers no arguments and two arguments, hence the trace by argument count. The usage text
    // goes to standard output here, whereas a rejected value reports on standard error.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"clip.yuv", "16"}}) {
        SCOPED_TRACE(args.size());
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Not enough parameters\n\nUsage : " + BIN + USAGE_TAIL);
        EXPECT_FALSE(fileExists(dir.file(LOG)));
    }
}

TEST_F(Cli, MissingVideoFileReportsOnStandardErrorAndLeavesEmptyLog) {
    const ProcessResult r = run({"absent.yuv", "16", "16"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error opening file. absent.yuv: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    // Unlike a rejected argument, a missing video is noticed after the log has been created but
    // before its header is written, so the file exists with no content.
    ASSERT_TRUE(fileExists(dir.file(LOG)));
    EXPECT_EQ(log(), "");
}

TEST_F(Cli, CountZeroPrintsHeadersThenClosingLine) {
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 2));
    const ProcessResult r = run({"clip.yuv", "16", "16", "30", "0"});
    EXPECT_EQ(r.status, 0);
    // With no rows to print the whole output is predictable, so it is compared in full and not
    // just by its beginning and end.
    EXPECT_EQ(r.out, startupLines("clip.yuv", 16, 16, "30.00", 0, 0) + CONSOLE_HEADER + CLOSING);
    EXPECT_EQ(r.err, "");
    const std::string logText = log();
    // The length is fixed as a number too, so an accidental edit of the shared LOG_HEADER is
    // noticed even if the program changes along with it.
    EXPECT_EQ(logText.size(), 163u);
    EXPECT_EQ(logText, LOG_HEADER);
}

TEST_F(Cli, CountFromFileSizeIgnoresPartialLastFrame) {
    // 176x144: frame size 38016; three frames and 100 stray bytes give three frames.
    writeYuv(dir.file("clip.yuv"), 176, 144, numberedFrames(176, 144, 3));
    {
        FILE* f = std::fopen(dir.file("clip.yuv").c_str(), "ab");
        const std::string extra(100, 'x');
        std::fwrite(extra.data(), 1, extra.size(), f);
        std::fclose(f);
    }
    // No FPS or count is given: the rate falls back to 25.00, and the count comes from the size,
    // 114148 / 38016 rounded down to 3.
    const ProcessResult r = run({"clip.yuv", "176", "144"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(startupLines("clip.yuv", 176, 144, "25.00", 3, 0) + CONSOLE_HEADER, 0), 0u) << r.out;
    const auto rows = rowsAfter(r.out, CONSOLE_HEADER);
    ASSERT_EQ(rows.size(), 3u);
    // Seven characters cover the five-digit frame number, the blank and the tab, and leave out the
    // measured values.
    EXPECT_EQ(rows[0].substr(0, 7), "00000 \t");
    EXPECT_EQ(rows[2].substr(0, 7), "00002 \t");
    EXPECT_EQ(r.out.substr(r.out.size() - CLOSING.size()), CLOSING);
    EXPECT_EQ(rowsAfter(log(), LOG_HEADER).size(), 3u);
}

TEST_F(Cli, StartFrameNumbersRowsByTheirIndexInTheFile) {
    // Fifteen frames are just enough: starting at 10 and taking 5 uses frames 10 to 14, the last
    // one in the file.
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 15));
    // Extra arguments after the start frame are ignored.
    const ProcessResult r = run({"clip.yuv", "16", "16", "30", "5", "10", "extra", "more"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(startupLines("clip.yuv", 16, 16, "30.00", 5, 10), 0), 0u) << r.out;
    const auto rows = rowsAfter(r.out, CONSOLE_HEADER);
    ASSERT_EQ(rows.size(), 5u);
    // Row k must carry the index 10 + k, counted from the start of the file and not from the first
    // analysed frame.
    for (int k = 0; k < 5; k++) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%05d \t", 10 + k);
        EXPECT_EQ(rows[k].substr(0, 7), prefix);
    }
    const auto logRows = rowsAfter(log(), LOG_HEADER);
    ASSERT_EQ(logRows.size(), 5u);
    EXPECT_EQ(logRows[4].substr(0, 7), "00014 \t");
}

TEST_F(Cli, FirstRowKeepsTemporalColumnsAtTheirInitialValues) {
    // A single frame has no predecessor to be compared with, so the columns that depend on earlier
    // frames must keep their starting values.
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 1));
    const ProcessResult r = run({"clip.yuv", "16", "16"});
    EXPECT_EQ(r.status, 0);
    const auto logRows = rowsAfter(log(), LOG_HEADER);
    ASSERT_EQ(logRows.size(), 1u);
    // Split the log row on its " \t" separators: 16 fields, TA, Freezing and Flickering at rest.
    std::vector<std::string> fields;
    std::string row = logRows[0];
    // Each pass takes the text before the first separator and then drops it together with the two
    // separator characters. The last value has no separator after it, so it is added once the loop
    // has ended: 15 separators give 16 fields.
    for (size_t at; (at = row.find(" \t")) != std::string::npos; row = row.substr(at + 2)) {
        fields.push_back(row.substr(0, at));
    }
    fields.push_back(row);
    ASSERT_EQ(fields.size(), 16u);
    EXPECT_EQ(fields[7], "0.00000");
    EXPECT_EQ(fields[9], "0");
    EXPECT_EQ(fields[15], "0.00000");
}

TEST_F(Cli, RunsOnWithoutALogWhenItCannotBeCreated) {
    // A directory in the log's place makes opening the log for writing fail.
    ASSERT_EQ(std::system(("mkdir " + dir.file(LOG)).c_str()), 0);
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 2));
    const ProcessResult r = run({"clip.yuv", "16", "16"});
    EXPECT_EQ(r.status, 0);
    // The order matters: the message about the log comes after the console header and before the
    // first row.
    const std::string head = startupLines("clip.yuv", 16, 16, "25.00", 2, 0) + CONSOLE_HEADER +
                             "\n\n Could not create a log file\n\n";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    const auto rows = rowsAfter(r.out, CONSOLE_HEADER);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].substr(0, 7), "00001 \t");
    EXPECT_EQ(r.out.substr(r.out.size() - CLOSING.size()), CLOSING);
}

TEST_F(Cli, ShortReadStopsAfterTheLastWholeFrame) {
    // Two whole frames and half of a third; five frames requested.
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 2));
    {
        FILE* f = std::fopen(dir.file("clip.yuv").c_str(), "ab");
        const std::string half(128, 'x');
        std::fwrite(half.data(), 1, half.size(), f);
        std::fclose(f);
    }
    // The file has 2 x 384 + 128 = 896 bytes. The explicit count of 5 makes lumaqc try frame 2,
    // which a count taken from the file size would leave out.
    const ProcessResult r = run({"clip.yuv", "16", "16", "25", "5"});
    EXPECT_EQ(r.status, 0);
    // With an explicit count the message measures the frame against its 256 luma bytes; a stream
    // without a count is measured against the whole frame.
    EXPECT_EQ(r.err, "lumaqc: frame 2 is incomplete (128 of 256 luma bytes read); analysis stops here\n");
    EXPECT_EQ(rowsAfter(r.out, CONSOLE_HEADER).size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - CLOSING.size()), CLOSING);
    EXPECT_EQ(rowsAfter(log(), LOG_HEADER).size(), 2u);

    // A start frame past the end of the file reads nothing and analyses nothing.
    const ProcessResult past = run({"clip.yuv", "16", "16", "25", "1", "9"});
    EXPECT_EQ(past.status, 0);
    EXPECT_EQ(past.err, "lumaqc: nothing to analyse: start frame 9 is past the end of the input (2 whole frames)\n");
    EXPECT_TRUE(rowsAfter(past.out, CONSOLE_HEADER).empty());
}

TEST_F(Cli, ReadErrorPrintsFourLinesAndFails) {
    // Standard input open for writing only: it is a regular file, and every read of it fails (EBADF).
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 2));
    // The redirection 0>> opens the clip as descriptor 0 for appending, and exec hands that
    // descriptor on to lumaqc, which reads it because of the name "-". Error 9 is EBADF on Linux.
    const ProcessResult r = runProcess("/bin/sh", {"-c", "exec '" + BIN + "' - 16 16 25 2 0>>clip.yuv"}, dir.path());
    EXPECT_EQ(r.status, 255);
    // Searched for anywhere in the output, since the start-up lines come first; having the header
    // in the searched text shows that the error follows it directly, with no row between.
    EXPECT_NE(r.out.find(CONSOLE_HEADER + "Some error occurred when reading the 0 frame\n"
                                          "Byte read = 0, Frame size = 256\n\nError code: 9 \n"
                                          "Error description: Bad file descriptor \n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("File stream closed"), std::string::npos);
    // The header is written before the first read, so a read that fails at once leaves a log with
    // the header and no rows.
    EXPECT_EQ(log(), LOG_HEADER);
}

TEST_F(Cli, InvalidArgumentsAreRejectedBeforeAnyFileIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // No test clip is created here, so a message about the argument, and not about a missing file,
    // shows that the values are checked first. 30000 x 30000 x 3 is 2700000000, above the limit.
    // In the last case both numbers are valid alone, but their sum is 2147484000.
    const std::vector<Case> cases = {
        {{"clip.yuv", "abc", "16"}, "invalid WIDTH 'abc': expected a whole number of at least 1"},
        {{"clip.yuv", "16x", "16"}, "invalid WIDTH '16x': expected a whole number of at least 1"},
        {{"clip.yuv", "0", "16"}, "invalid WIDTH '0': expected a whole number of at least 1"},
        {{"clip.yuv", "-16", "16"}, "invalid WIDTH '-16': expected a whole number of at least 1"},
        {{"clip.yuv", "16", ""}, "invalid HEIGHT '': expected a whole number of at least 1"},
        {{"clip.yuv", "16", "99999999999"}, "invalid HEIGHT '99999999999': expected a whole number of at least 1"},
        {{"clip.yuv", "30000", "30000"},
         "frame too large: WIDTH x HEIGHT x 3 must be at most 2147483647 (got 30000 x 30000)"},
        // The product times 3 passes even 64 bits.
        {{"clip.yuv", "2147483647", "2147483647"},
         "frame too large: WIDTH x HEIGHT x 3 must be at most 2147483647 (got 2147483647 x 2147483647)"},
        {{"clip.yuv", "16", "16", "0"}, "invalid FPS '0': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "-5"}, "invalid FPS '-5': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "nan"}, "invalid FPS 'nan': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "inf"}, "invalid FPS 'inf': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "25fps"}, "invalid FPS '25fps': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "0x10"}, "invalid FPS '0x10': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "1e-320"}, "invalid FPS '1e-320': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "1e308"}, "invalid FPS '1e308': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "0.0099"}, "invalid FPS '0.0099': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "1000.5"}, "invalid FPS '1000.5': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "."}, "invalid FPS '.': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "2e"}, "invalid FPS '2e': expected a decimal number from 0.01 to 1000"},
        {{"clip.yuv", "16", "16", "25", "-1"},
         "invalid NumberOfFrames '-1': expected a whole number from 0 to 2147483647"},
        {{"clip.yuv", "16", "16", "25", "3.5"},
         "invalid NumberOfFrames '3.5': expected a whole number from 0 to 2147483647"},
        {{"clip.yuv", "16", "16", "25", "1", "-2"},
         "invalid startFrame '-2': expected a whole number from 0 to 2147483647"},
        {{"clip.yuv", "16", "16", "25", "2147483000", "1000"},
         "invalid startFrame '1000': startFrame + NumberOfFrames must be at most 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // The problem and the usage text both go to standard error, which keeps standard output
        // empty for a caller that reads rows from it.
        EXPECT_EQ(r.err, "lumaqc: " + c.message + "\nUsage : " + BIN + USAGE_TAIL);
        EXPECT_FALSE(fileExists(dir.file(LOG)));
    }
}

TEST_F(Cli, BoundaryArgumentsAreAccepted) {
    // 1x1 frames, a fractional FPS with leading blanks accepted by the number parser, and a
    // start + count exactly at the 32-bit limit (count 0 so nothing is read).
    writeYuv(dir.file("clip.yuv"), 1, 1, {{7}, {9}});
    const ProcessResult tiny = run({"clip.yuv", "1", "1", " 29.97"});
    EXPECT_EQ(tiny.status, 0);
    EXPECT_EQ(tiny.out.rfind(startupLines("clip.yuv", 1, 1, "29.97", 2, 0), 0), 0u) << tiny.out;
    EXPECT_EQ(rowsAfter(tiny.out, CONSOLE_HEADER).size(), 2u);

    // 2147483647 + 0 is exactly the largest sum allowed. The start frame lies far past the two
    // frames of the clip, yet a count of 0 must still print the headers and the closing text.
    const ProcessResult limit = run({"clip.yuv", "1", "1", "25", "0", "2147483647"});
    EXPECT_EQ(limit.status, 0);
    EXPECT_EQ(limit.out, startupLines("clip.yuv", 1, 1, "25.00", 0, 2147483647) + CONSOLE_HEADER + CLOSING);
}

// Ties the clip generator to the analyser: the count is left to the file size, so 40 rows also
// show that the generator writes frames of the size lumaqc expects, 4608 bytes at 64x48.
TEST_F(Cli, GeneratedDemoClipRunsEndToEnd) {
    const ProcessResult gen = runProcess(CLIPGEN_BIN, {"demo.yuv", "64", "48", "40"}, dir.path());
    ASSERT_EQ(gen.status, 0) << gen.err;
    const ProcessResult r = run({"demo.yuv", "64", "48"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rowsAfter(r.out, CONSOLE_HEADER).size(), 40u);
    EXPECT_EQ(rowsAfter(log(), LOG_HEADER).size(), 40u);
}

}  // namespace
