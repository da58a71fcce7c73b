// Runs the built lumaqc binary on generated YUV files in a temporary working directory.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/frames.h"

namespace {

const std::string BIN = LUMAQC_BIN;
const std::string LOG = "metricsResultsCSV.csv";

const std::string CONSOLE_HEADER =
    "Frame: \tBlockiness: \tSpatial Activity: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \t\tTemporalAct: "
    "\tBlackout: \tFreezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: \t\tSlice: \t\tFlickering:\n";
const std::string LOG_HEADER =
    "Frame: \tBlockiness: \tSA: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \tTA: \tBlackout: \tFreezing: "
    "\tExposure(bri): \tContrast: \tInterlace: \tNoise: \tSlice: \tFlickering:\n";
const std::string USAGE_TAIL =
    " nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n, where [***] is optional parameter.\n\n";
const std::string CLOSING = "\nFile stream closed\n\n";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Rows of a report: the lines after the header line that start with a digit.
std::vector<std::string> rowsAfter(const std::string& text, const std::string& header) {
    const size_t at = text.find(header);
    if (at == std::string::npos) {
        return {};
    }
    std::vector<std::string> rows;
    for (const auto& line : lines(text.substr(at + header.size()))) {
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            rows.push_back(line);
        }
    }
    return rows;
}

// Luma planes whose first byte carries the frame index, so frames are told apart.
std::vector<std::vector<uint8_t>> numberedFrames(int w, int h, int n) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < n; i++) {
        std::vector<uint8_t> f(static_cast<size_t>(w) * h, static_cast<uint8_t>(40 + 10 * i));
        frames.push_back(f);
    }
    return frames;
}

std::string startupLines(const std::string& file, int w, int h, const std::string& fps, int count, int start) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "Video file %s opened successfully!\n\nWidth = %d, Height = %d, FPS = %s, Number of Frames = %d, "
                  "Start Frame = %d\n\n",
                  file.c_str(), w, h, fps.c_str(), count, start);
    return buf;
}

class Cli : public ::testing::Test {
protected:
    TempDir dir;
    ProcessResult run(const std::vector<std::string>& args) { return runProcess(BIN, args, dir.path()); }
    std::string log() const { return readFile(dir.file(LOG)); }
};

TEST_F(Cli, TooFewArgumentsPrintUsageAndCreateNoLog) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"clip.yuv"}, {"clip.yuv", "16"}}) {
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
    EXPECT_EQ(r.err, "Error opening file.\n\n: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(fileExists(dir.file(LOG)));
    EXPECT_EQ(log(), "");
}

TEST_F(Cli, CountZeroPrintsHeadersThenClosingLine) {
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 2));
    const ProcessResult r = run({"clip.yuv", "16", "16", "30", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, startupLines("clip.yuv", 16, 16, "30.00", 0, 0) + CONSOLE_HEADER + CLOSING);
    EXPECT_EQ(r.err, "");
    const std::string logText = log();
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
    const ProcessResult r = run({"clip.yuv", "176", "144"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(startupLines("clip.yuv", 176, 144, "25.00", 3, 0) + CONSOLE_HEADER, 0), 0u) << r.out;
    const auto rows = rowsAfter(r.out, CONSOLE_HEADER);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(0, 7), "00000 \t");
    EXPECT_EQ(rows[2].substr(0, 7), "00002 \t");
    EXPECT_EQ(r.out.substr(r.out.size() - CLOSING.size()), CLOSING);
    EXPECT_EQ(rowsAfter(log(), LOG_HEADER).size(), 3u);
}

TEST_F(Cli, StartFrameNumbersRowsByTheirIndexInTheFile) {
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 15));
    // Extra arguments after the start frame are ignored.
    const ProcessResult r = run({"clip.yuv", "16", "16", "30", "5", "10", "extra", "more"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(startupLines("clip.yuv", 16, 16, "30.00", 5, 10), 0), 0u) << r.out;
    const auto rows = rowsAfter(r.out, CONSOLE_HEADER);
    ASSERT_EQ(rows.size(), 5u);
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
    writeYuv(dir.file("clip.yuv"), 16, 16, numberedFrames(16, 16, 1));
    const ProcessResult r = run({"clip.yuv", "16", "16"});
    EXPECT_EQ(r.status, 0);
    const auto logRows = rowsAfter(log(), LOG_HEADER);
    ASSERT_EQ(logRows.size(), 1u);
    // Split the log row on its " \t" separators: 16 fields, TA, Freezing and Flickering at rest.
    std::vector<std::string> fields;
    std::string row = logRows[0];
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
    const ProcessResult r = run({"clip.yuv", "16", "16", "25", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "lumaqc: frame 2 is incomplete (128 of 256 luma bytes read); analysis stops here\n");
    EXPECT_EQ(rowsAfter(r.out, CONSOLE_HEADER).size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - CLOSING.size()), CLOSING);
    EXPECT_EQ(rowsAfter(log(), LOG_HEADER).size(), 2u);

    // A start frame past the end of the file reads nothing and analyses nothing.
    const ProcessResult past = run({"clip.yuv", "16", "16", "25", "1", "9"});
    EXPECT_EQ(past.status, 0);
    EXPECT_EQ(past.err, "lumaqc: frame 9 is incomplete (0 of 256 luma bytes read); analysis stops here\n");
    EXPECT_TRUE(rowsAfter(past.out, CONSOLE_HEADER).empty());
}

TEST_F(Cli, ReadErrorPrintsFourLinesAndFails) {
    // Reading a directory sets the stream's error indicator (EISDIR).
    const std::string sub = dir.file("adir");
    ASSERT_EQ(std::system(("mkdir " + sub).c_str()), 0);
    const ProcessResult r = run({"adir", "16", "16", "25", "2"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(CONSOLE_HEADER + "Some error occurred when reading the 0 frame\n"
                                          "Byte read = 0, Frame size = 256\n\nError code: 21 \n"
                                          "Error description: Is a directory \n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(log(), LOG_HEADER);
}

TEST_F(Cli, InvalidArgumentsAreRejectedBeforeAnyFileIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"clip.yuv", "abc", "16"}, "invalid WIDTH 'abc': expected a whole number of at least 1"},
        {{"clip.yuv", "16x", "16"}, "invalid WIDTH '16x': expected a whole number of at least 1"},
        {{"clip.yuv", "0", "16"}, "invalid WIDTH '0': expected a whole number of at least 1"},
        {{"clip.yuv", "-16", "16"}, "invalid WIDTH '-16': expected a whole number of at least 1"},
        {{"clip.yuv", "16", ""}, "invalid HEIGHT '': expected a whole number of at least 1"},
        {{"clip.yuv", "16", "99999999999"}, "invalid HEIGHT '99999999999': expected a whole number of at least 1"},
        {{"clip.yuv", "30000", "30000"},
         "frame too large: WIDTH x HEIGHT x 3 must be at most 2147483647 (got 30000 x 30000)"},
        {{"clip.yuv", "16", "16", "0"}, "invalid FPS '0': expected a finite number greater than 0"},
        {{"clip.yuv", "16", "16", "-5"}, "invalid FPS '-5': expected a finite number greater than 0"},
        {{"clip.yuv", "16", "16", "nan"}, "invalid FPS 'nan': expected a finite number greater than 0"},
        {{"clip.yuv", "16", "16", "inf"}, "invalid FPS 'inf': expected a finite number greater than 0"},
        {{"clip.yuv", "16", "16", "25fps"}, "invalid FPS '25fps': expected a finite number greater than 0"},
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

    const ProcessResult limit = run({"clip.yuv", "1", "1", "25", "0", "2147483647"});
    EXPECT_EQ(limit.status, 0);
    EXPECT_EQ(limit.out, startupLines("clip.yuv", 1, 1, "25.00", 0, 2147483647) + CONSOLE_HEADER + CLOSING);
}

TEST_F(Cli, GeneratedDemoClipRunsEndToEnd) {
    const ProcessResult gen = runProcess(CLIPGEN_BIN, {"demo.yuv", "64", "48", "40"}, dir.path());
    ASSERT_EQ(gen.status, 0) << gen.err;
    const ProcessResult r = run({"demo.yuv", "64", "48"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rowsAfter(r.out, CONSOLE_HEADER).size(), 40u);
    EXPECT_EQ(rowsAfter(log(), LOG_HEADER).size(), 40u);
}

}  // namespace
