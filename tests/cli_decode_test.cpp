// The command line on compressed files: every output equals that of the classic command line on the
// yuv420p frames the ffmpeg program decodes the same file to, and every bad input ends with one line
// on standard error, its documented status and the rows written so far.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/ffmpeg.h"
#include "support/frames.h"

namespace {

const std::string BIN = LUMAQC_BIN;
const std::string LOG = "metricsResultsCSV.csv";

// The frame and summary lines of a JSON Lines file (the run line names the input).
std::vector<std::string> jsonlRows(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : lines(text)) {
        if (line.rfind("{\"type\":\"run\"", 0) != 0) {
            out.push_back(line);
        }
    }
    return out;
}

struct Report {
    ProcessResult result;
    std::vector<std::string> console;
    std::string log;
    std::vector<std::string> jsonl;
};

class CliDecode : public ::testing::Test {
protected:
    TempDir dir;

    Report analyse(std::vector<std::string> args) {
        args.insert(args.begin(), {"--jsonl", "rows.jsonl"});
        Report r;
        r.result = runProcess(BIN, args, dir.path());
        r.console = rowsAfter(r.result.out, CONSOLE_HEADER);
        r.log = readFile(dir.file(LOG));
        r.jsonl = jsonlRows(readFile(dir.file("rows.jsonl")));
        return r;
    }

    // The classic command line reading ffmpeg's yuv420p output of `clip` from a pipe: the reference
    // of every row.
    Report reference(const std::string& clip, int w, int h, const std::string& fps,
                     const std::vector<std::string>& selection = {},
                     const std::vector<std::string>& ffmpegInput = {}) {
        ffmpegRaw(clip, dir.file("reference.yuv"), dir.path(), ffmpegInput);
        std::string command = "cat reference.yuv | '" + BIN + "' --jsonl rows.jsonl - " + std::to_string(w) + " " +
                              std::to_string(h) + " " + fps;
        for (const std::string& a : selection) {
            command += " " + a;
        }
        return shell(command);
    }

    // Runs a shell command (lumaqc writing rows.jsonl) in the test's folder and collects the outputs.
    Report shell(const std::string& command) {
        Report r;
        r.result = runProcess("/bin/sh", {"-c", command}, dir.path());
        r.console = rowsAfter(r.result.out, CONSOLE_HEADER);
        r.log = readFile(dir.file(LOG));
        r.jsonl = jsonlRows(readFile(dir.file("rows.jsonl")));
        return r;
    }

    static void expectSameRows(const Report& mine, const Report& ref) {
        EXPECT_FALSE(ref.console.empty());
        EXPECT_EQ(mine.console, ref.console);
        EXPECT_EQ(mine.log, ref.log);
        EXPECT_EQ(mine.jsonl, ref.jsonl);
    }
};

struct ClipCase {
    const char* name;
    const char* file;
    int w;
    int h;
    const char* rate;
    const char* fps;       // as the start-up line prints it
    const char* exactFps;  // the stream's rate to the last digit
    std::vector<std::string> codec;
    std::string filters;
};

TEST_F(CliDecode, RowsEqualTheClassicCommandLineOnFfmpegOutput) {
    const std::vector<ClipCase> cases = {
        {"h264 8-bit 4:2:0, B-frames", "a.mp4", 160, 96, "25", "25.00", "25", {"-c:v", "libx264", "-bf", "3"}, ""},
        {"hevc 10-bit", "b.mkv", 160, 96, "24", "24.00", "24",
         {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=none"}, ""},
        {"mpeg-2 interlaced", "c.ts", 720, 576, "25", "25.00", "25",
         {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "3M"}, ""},
        {"854x480 at 29.97", "d.mp4", 854, 480, "30000/1001", "29.97", "29.970029970029969", {"-c:v", "libx264", "-preset", "ultrafast"}, ""},
        {"odd size", "e.mkv", 853, 479, "25", "25.00", "25", {"-c:v", "ffv1"}, "crop=853:479:exact=1,format=yuv420p"},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = c.w > 400 ? 4 : 16;
        encodeClip(dir.file(c.file), c.filters.empty() ? c.w : 856, c.filters.empty() ? c.h : 480, frames, c.codec,
                   c.filters, c.rate);
        const Report mine = analyse({c.file});
        EXPECT_EQ(mine.result.status, 0) << mine.result.err;
        EXPECT_EQ(mine.result.err, "");
        EXPECT_EQ(mine.result.out.rfind("Video file " + std::string(c.file) + " opened successfully!\n\nWidth = " +
                                            std::to_string(c.w) + ", Height = " + std::to_string(c.h) + ", FPS = " +
                                            c.fps + ", Number of Frames = until end of input, Start Frame = 0\n\n",
                                        0),
                  0u)
            << mine.result.out.substr(0, 200);
        EXPECT_EQ(mine.console.size(), static_cast<size_t>(frames));
        expectSameRows(mine, reference(dir.file(c.file), c.w, c.h, c.exactFps));
    }
}

// --start and --frames pick frames as startFrame and NumberOfFrames do, --fps replaces the rate;
// on raw files the options stand for the positional arguments.
TEST_F(CliDecode, FrameOptionsSelectLikeThePositionalArguments) {
    encodeClip(dir.file("clip.mkv"), 96, 64, 20, {"-c:v", "libx264", "-bf", "2"});
    const Report mine = analyse({"--start", "3", "--frames=6", "--fps", "2.5", "clip.mkv"});
    EXPECT_EQ(mine.result.status, 0) << mine.result.err;
    EXPECT_NE(mine.result.out.find("Width = 96, Height = 64, FPS = 2.50, Number of Frames = 6, Start Frame = 3\n"),
              std::string::npos);
    ASSERT_EQ(mine.console.size(), 6u);
    EXPECT_EQ(mine.console.front().substr(0, 5), "00003");
    const Report ref = reference(dir.file("clip.mkv"), 96, 64, "2.5", {"6", "3"});
    expectSameRows(mine, ref);
    const Report viaOptions = analyse({"--start", "3", "--frames", "6", "--fps", "2.5", "reference.yuv", "96", "64"});
    expectSameRows(viaOptions, ref);

    // Asking past the end: the rows there are, and a note.
    const Report past = analyse({"--start", "15", "--frames", "10", "clip.mkv"});
    EXPECT_EQ(past.result.status, 0);
    EXPECT_EQ(past.console.size(), 5u);
    EXPECT_EQ(past.result.err, "lumaqc: the input ended after frame 19; analysis stops here\n");
    const Report none = analyse({"--start", "25", "clip.mkv"});
    EXPECT_EQ(none.result.status, 0);
    EXPECT_EQ(none.result.err, "lumaqc: nothing to analyse: start frame 25 is past the end of the video (20 frames)\n");

    struct Conflict {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Conflict> conflicts = {
        {{"--fps", "30", "reference.yuv", "96", "64", "25"}, "--fps and FPS both given"},
        {{"--frames", "2", "reference.yuv", "96", "64", "25", "3"}, "--frames and NumberOfFrames both given"},
        {{"--start", "1", "reference.yuv", "96", "64", "25", "3", "1"}, "--start and startFrame both given"},
        {{"--fps", "0", "clip.mkv"}, "invalid --fps '0': expected a decimal number from 0.01 to 1000"},
        {{"--frames", "-1", "clip.mkv"}, "invalid --frames '-1': expected a whole number from 0 to 2147483647"},
        {{"--start", "x", "clip.mkv"}, "invalid --start 'x': expected a whole number from 0 to 2147483647"},
    };
    for (const Conflict& c : conflicts) {
        SCOPED_TRACE(c.message);
        const ProcessResult r = runProcess(BIN, c.args, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err.rfind("lumaqc: " + c.message + "\n", 0), 0u) << r.err;
    }
}

// Two transport streams of different frame sizes back to back: the rows of the first size, then
// the run stops with status 3.
TEST_F(CliDecode, SizeChangeStopsWithStatus3AndKeepsTheRows) {
    encodeClip(dir.file("a.ts"), 160, 96, 6, {"-c:v", "libx264"});
    encodeClip(dir.file("b.ts"), 128, 80, 4, {"-c:v", "libx264", "-output_ts_offset", "0.24"});
    std::ofstream(dir.file("ab.ts"), std::ios::binary) << readFile(dir.file("a.ts")) << readFile(dir.file("b.ts"));
    const Report mine = analyse({"ab.ts"});
    EXPECT_EQ(mine.result.status, 3);
    EXPECT_EQ(mine.result.err,
              "lumaqc: frame 6 changes the frame size from 160x96 to 128x80; analysis stops here\n");
    EXPECT_NE(mine.result.out.find(CLOSING), std::string::npos);
    expectSameRows(mine, reference(dir.file("a.ts"), 160, 96, "25"));
}

// Damaged packets: every frame that decodes has its row (decoded as on one decoding thread, so the
// rows never depend on timing), the damaged frames are counted, status 2.
TEST_F(CliDecode, DamagedFileIsAnalysedThroughWithStatus2) {
    encodeClip(dir.file("whole.mkv"), 320, 192, 30, {"-c:v", "libx264", "-g", "10", "-bf", "2"});
    std::string data = readFile(dir.file("whole.mkv"));
    std::mt19937 random(5);
    for (int k = 0; k < 8; k++) {
        const size_t at = data.size() * (30 + 5 * k) / 100;
        for (size_t i = 0; i < 40; i++) {
            data[at + i] = static_cast<char>(random() & 0xFF);
        }
    }
    std::ofstream(dir.file("damaged.mkv"), std::ios::binary) << data;
    const Report mine = analyse({"damaged.mkv"});
    EXPECT_EQ(mine.result.status, 2);
    const std::vector<std::string> err = lines(mine.result.err);
    ASSERT_EQ(err.size(), 1u) << mine.result.err;
    EXPECT_NE(err[0].find(" of the analysed frames were decoded with errors (concealed by the decoder); "),
              std::string::npos);
    EXPECT_EQ(err[0].rfind("lumaqc: ", 0), 0u);
    EXPECT_EQ(mine.console.size(), 30u);
    expectSameRows(mine, reference(dir.file("damaged.mkv"), 320, 192, "25", {}, {"-threads", "1"}));
}

TEST_F(CliDecode, TruncatedFileKeepsItsRowsWithStatus2) {
    encodeClip(dir.file("whole.mp4"), 160, 96, 20, {"-c:v", "libx264", "-g", "5", "-movflags", "+faststart"});
    const std::string data = readFile(dir.file("whole.mp4"));
    std::ofstream(dir.file("cut.mp4"), std::ios::binary) << data.substr(0, data.size() * 6 / 10);
    const Report mine = analyse({"cut.mp4"});
    EXPECT_EQ(mine.result.status, 2);
    EXPECT_EQ(mine.result.err.rfind("lumaqc: the file is truncated or damaged: ", 0), 0u) << mine.result.err;
    EXPECT_GT(mine.console.size(), 5u);
    expectSameRows(mine, reference(dir.file("cut.mp4"), 160, 96, "25"));
}

// Files that cannot be decoded at all: one line, status 255, nothing on standard output.
TEST_F(CliDecode, UndecodableFilesAreRefusedWithStatus255) {
    runFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", dir.file("audio.wav")}, dir.path());
    std::ofstream(dir.file("text.mp4")) << "not a video\n";
    ASSERT_EQ(runProcess(CLIPGEN_BIN, {"raw.yuv", "64", "48", "2"}, dir.path()).status, 0);
    struct Refusal {
        const char* file;
        std::string err;
    };
    const std::vector<Refusal> refusals = {
        {"text.mp4", "lumaqc: text.mp4: not a video file that can be decoded (no demuxer recognises it)\n"},
        {"audio.wav", "lumaqc: audio.wav: the file has no video stream\n"},
        {"missing.mp4", "Error opening file. missing.mp4: No such file or directory\n"},
        {"raw.yuv", "lumaqc: raw.yuv: cannot be decoded without its frame size (a raw YUV file needs WIDTH and "
                    "HEIGHT)\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.file);
        const ProcessResult result = runProcess(BIN, {r.file}, dir.path());
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.out, "");
        // The log is created (emptied) before the input is refused, as for raw files.
        EXPECT_TRUE(fileExists(dir.file(LOG)));
        EXPECT_EQ(readFile(dir.file(LOG)), "");
    }
}

// The decoder is a module loaded on the first compressed input: a program without it still analyses
// raw frames, and refuses a compressed file in one line.
TEST_F(CliDecode, WithoutTheDecoderModuleRawFilesStillWork) {
    if (fileExists(std::string(LUMAQC_MODULE_DIR) + "/lumaqc-ffmpeg.so")) {
        GTEST_SKIP() << "an installed decoder module would be found";
    }
    const std::string alone = dir.file("alone");
    std::filesystem::create_directory(alone);
    std::filesystem::copy_file(BIN, alone + "/lumaqc");
    ASSERT_EQ(runProcess(CLIPGEN_BIN, {"raw.yuv", "64", "48", "3"}, dir.path()).status, 0);
    const ProcessResult raw = runProcess(alone + "/lumaqc", {"--no-log", "raw.yuv", "64", "48"}, dir.path());
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, runProcess(BIN, {"--no-log", "raw.yuv", "64", "48"}, dir.path()).out);

    encodeClip(dir.file("clip.mp4"), 64, 48, 3, {"-c:v", "mpeg4"});
    const ProcessResult refused = runProcess(alone + "/lumaqc", {"--no-log", "clip.mp4"}, dir.path());
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.err,
              "lumaqc: clip.mp4: compressed input needs lumaqc's FFmpeg decoder module: lumaqc-ffmpeg.so is not "
              "installed\n");
    EXPECT_EQ(refused.out, "");
}

// A compressed stream on standard input decodes front to back, on one thread.
TEST_F(CliDecode, StandardInputDecodesAsAStream) {
    encodeClip(dir.file("clip.ts"), 96, 64, 10, {"-c:v", "libx264"});
    const Report piped = shell("cat clip.ts | '" + BIN + "' --jsonl rows.jsonl -");
    EXPECT_EQ(piped.result.status, 0) << piped.result.err;
    expectSameRows(piped, reference(dir.file("clip.ts"), 96, 64, "25"));

    // Standard input redirected from a file is that file: an MP4 with its index after its frames,
    // which a pipe cannot deliver, decodes from it.
    encodeClip(dir.file("last.mp4"), 320, 240, 16, {"-c:v", "libx264", "-qp", "0"}, "noise=alls=40:allf=t");
    ASSERT_GT(std::filesystem::file_size(dir.file("last.mp4")), 1u << 20);
    const Report redirected = shell("'" + BIN + "' --jsonl rows.jsonl - < last.mp4");
    EXPECT_EQ(redirected.result.status, 0) << redirected.result.err;
    expectSameRows(redirected, reference(dir.file("last.mp4"), 320, 240, "25"));
}

// A name is a local file even where it reads like one of libavformat's URLs (the concat protocol
// would read a.mp4 instead).
TEST_F(CliDecode, NamesAreLocalFilesNotUrls) {
    encodeClip(dir.file("a.mp4"), 96, 64, 4, {"-c:v", "libx264"});
    encodeClip(dir.file("b.mkv"), 64, 48, 6, {"-c:v", "libx264"});
    std::filesystem::copy_file(dir.file("b.mkv"), dir.file("concat:a.mp4"));
    const Report mine = analyse({"concat:a.mp4"});
    EXPECT_EQ(mine.result.status, 0) << mine.result.err;
    expectSameRows(mine, reference(dir.file("b.mkv"), 64, 48, "25"));
}

// Standard input is called "-" in messages, and an MP4 that a stream cannot deliver says why.
TEST_F(CliDecode, StandardInputThatCannotBeDecodedSaysWhy) {
    const ProcessResult piped = runProcess("/bin/sh", {"-c", "echo not a video | '" + BIN + "' -"}, dir.path());
    EXPECT_EQ(piped.status, 255);
    EXPECT_EQ(piped.err, "lumaqc: -: not a video file that can be decoded (no demuxer recognises it)\n");

    // An MP4 with its index last cannot be read from a pipe (the same file with its index first can),
    // once its frames are more than the reader's buffer holds.
    encodeClip(dir.file("last.mov"), 320, 240, 16, {"-c:v", "libx264", "-qp", "0"}, "noise=alls=40:allf=t");
    ASSERT_GT(std::filesystem::file_size(dir.file("last.mov")), 1u << 20);
    const ProcessResult indexLast = runProcess("/bin/sh", {"-c", "cat last.mov | '" + BIN + "' -"}, dir.path());
    EXPECT_EQ(indexLast.status, 255);
    EXPECT_EQ(indexLast.err,
              "lumaqc: -: no video frame could be decoded: this MP4/MOV has its index after its frames, which "
              "cannot be read from a stream: give the file's name, or write it with -movflags +faststart\n");
    runFfmpeg({"-i", "last.mov", "-c", "copy", "-movflags", "+faststart", "first.mov"}, dir.path());
    const ProcessResult indexFirst = runProcess("/bin/sh", {"-c", "cat first.mov | '" + BIN + "' -"}, dir.path());
    EXPECT_EQ(indexFirst.status, 0) << indexFirst.err;
    EXPECT_EQ(rowsAfter(indexFirst.out, CONSOLE_HEADER).size(), 16u);
}

}  // namespace
