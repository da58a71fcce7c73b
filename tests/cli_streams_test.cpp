// Inputs: regular files, pipes, FIFOs and standard input give the same rows; odd frame sizes; inputs
// with nothing to analyse; inputs that are refused; a run stopped by a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.h"
#include "support/frames.h"

namespace {

// Checks the lumaqc binary from outside, by its exit status, its two output streams and the files
// it writes. The fixture gives a test its own directory: clips are written there first, then the
// binary runs in it, directly through run or inside a script through shell. Where rows are
// compared, the expected ones come from a reference run on a regular file, so a stream passes when
// it matches the file. The signal test forks for itself, because it has to feed and signal the
// process while that is still running.
const std::string BIN = LUMAQC_BIN;
const std::string LOG = "metricsResultsCSV.csv";

// Puts a blank and single quotes around each argument, so {"64", "48"} becomes " '64' '48'" and
// can follow a file name in a script directly. An argument must not contain a single quote, which
// would end the quoting early.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) {
        s += " '" + a + "'";
    }
    return s;
}

// Append mode keeps what the file already holds and creates it when absent; the short.yuv case
// relies on the latter.
void appendBytes(const std::string& path, size_t n, char value) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::string extra(n, value);
    out.write(extra.data(), static_cast<std::streamsize>(extra.size()));
}

// googletest builds a new fixture object for each TEST_F, so dir is not shared between tests and
// names such as clip.yuv can be reused.
class CliStreams : public ::testing::Test {
protected:
    TempDir dir;
    ProcessResult run(const std::vector<std::string>& args) { return runProcess(BIN, args, dir.path()); }
    // The whole script is one argument after -c, so the shell itself handles the pipes,
    // redirections and background jobs in it.
    ProcessResult shell(const std::string& script) { return runProcess("/bin/sh", {"-c", script}, dir.path()); }
    std::string read(const std::string& name) const { return readFile(dir.file(name)); }
    // ASSERT_EQ needs a function that returns void, so a failed generator shows up as a test
    // failure and not as a return value.
    void clip(const std::string& name, int w, int h, int frames) {
        ASSERT_EQ(runProcess(CLIPGEN_BIN, {name, std::to_string(w), std::to_string(h), std::to_string(frames)},
                             dir.path())
                      .status,
                  0);
    }
};

TEST_F(CliStreams, FilePipeFifoAndStandardInputGiveTheSameRows) {
    // 12 frames of 64x48 (4608 bytes each), then a 13th frame whose luma is whole but whose chroma is
    // cut short: a count from the file size leaves it out, an explicit count of 13 analyses it.
    clip("clip.yuv", 64, 48, 12);
    // Adds 3082 bytes: the 3072 luma bytes of frame 12 and 10 of its 1536 chroma bytes. The file
    // then has 58378 bytes, and 58378 / 4608 rounds down to 12.
    appendBytes(dir.file("clip.yuv"), 64 * 48 + 10, 90);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> tail;  // arguments after the file name
        size_t rows;
    };
    // After width and height come FPS, frame count and start frame. A count of 20 from frame 2
    // runs out of input after frame 12, which leaves 11 rows; the count of 0 must still succeed,
    // with no rows.
    const std::vector<Case> cases = {
        {{"64", "48"}, 12},
        {{"64", "48", "30", "4", "3"}, 4},
        {{"64", "48", "25", "13"}, 13},
        {{"64", "48", "25", "20", "2"}, 11},
        {{"64", "48", "25", "0"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.tail));
        std::vector<std::string> fileArgs = {"--log", "file.tsv", "clip.yuv"};
        fileArgs.insert(fileArgs.end(), c.tail.begin(), c.tail.end());
        const ProcessResult file = run(fileArgs);
        ASSERT_EQ(file.status, 0) << file.err;
        const auto rows = rowsAfter(file.out, CONSOLE_HEADER);
        // The reference run is held to a fixed row count first; otherwise a file run and a stream
        // run that were wrong in the same way would agree.
        ASSERT_EQ(rows.size(), c.rows);
        const std::string fileLog = read("file.tsv");

        // exec puts lumaqc in the place of the shell that starts it, and it is the last command of
        // its script, so the status seen is its own and not that of cat. In the FIFO case cat must
        // run in the background, since opening a FIFO for writing blocks until a reader opens it.
        const std::vector<std::pair<std::string, std::string>> streams = {
            {"pipe", "cat clip.yuv | exec '" + BIN + "' --log s.tsv -" + joined(c.tail)},
            {"redirected stdin", "exec '" + BIN + "' --log s.tsv /dev/stdin" + joined(c.tail) + " < clip.yuv"},
            {"fifo", "cat clip.yuv > fifo & exec '" + BIN + "' --log s.tsv fifo" + joined(c.tail)},
        };
        for (const auto& [name, script] : streams) {
            SCOPED_TRACE(name);
            const ProcessResult s = shell(script);
            EXPECT_EQ(s.status, 0) << s.err;
            // Rows are compared without the lines before the header, because those name the input
            // and the frame count and so differ between a file and a stream. The log is compared
            // whole.
            EXPECT_EQ(rowsAfter(s.out, CONSOLE_HEADER), rows);
            EXPECT_EQ(read("s.tsv"), fileLog);
        }
    }
}

TEST_F(CliStreams, StartUpLineAndEndMessagesOfAStream) {
    clip("clip.yuv", 64, 48, 3);
    const ProcessResult whole = shell("cat clip.yuv | exec '" + BIN + "' - 64 48");
    EXPECT_EQ(whole.status, 0);
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // output begins with this text.
    EXPECT_EQ(whole.out.rfind("Video file - opened successfully!\n\nWidth = 64, Height = 48, FPS = 25.00, Number of "
                              "Frames = until end of input, Start Frame = 0\n\n" +
                                  CONSOLE_HEADER,
                              0),
              0u)
        << whole.out;
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.out.substr(whole.out.size() - CLOSING.size()), CLOSING);

    // A stream without a count needs whole frames: the message counts every byte of the last one.
    appendBytes(dir.file("clip.yuv"), 5000, 7);
    // The 5000 added bytes are one whole frame of 4608 and 392 bytes of the next, so frames 0 to 3
    // give rows and frame 4 is reported.
    const ProcessResult cut = shell("cat clip.yuv | exec '" + BIN + "' - 64 48");
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(rowsAfter(cut.out, CONSOLE_HEADER).size(), 4u);
    EXPECT_EQ(cut.err, "lumaqc: frame 4 is incomplete (392 of 4608 bytes read); analysis stops here\n");
}

TEST_F(CliStreams, OddSizesUseTheLayoutFfmpegWrites) {
    // 17x9: luma 153 bytes and two chroma planes of 9x5, 243 bytes a frame.
    const ProcessResult gen =
        shell("ffmpeg -v error -f lavfi -i testsrc=size=17x9:rate=25 -frames:v 6 -pix_fmt yuv420p -f rawvideo odd.yuv");
    ASSERT_EQ(gen.status, 0) << gen.err;
    const std::string bytes = read("odd.yuv");
    ASSERT_EQ(bytes.size(), 6u * 243u);
    // The same luma planes with flat chroma: any misplaced read would see different bytes.
    std::vector<std::vector<uint8_t>> lumas;
    // Frame k starts at k * 243 and its luma ends 153 bytes later: frame 2 covers bytes 486 to
    // 638, and the 90 chroma bytes after them are left out.
    for (size_t k = 0; k < 6; k++) {
        lumas.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(k * 243),
                           bytes.begin() + static_cast<std::ptrdiff_t>(k * 243 + 153));
    }
    writeYuv(dir.file("flat.yuv"), 17, 9, lumas);
    // Guards the comparison below: if both files held the same chroma, equal rows would not show
    // that chroma is kept out of the results.
    ASSERT_NE(read("flat.yuv"), bytes);

    const ProcessResult flat = run({"--log", "flat.tsv", "flat.yuv", "17", "9"});
    ASSERT_EQ(flat.status, 0);
    const auto rows = rowsAfter(flat.out, CONSOLE_HEADER);
    ASSERT_EQ(rows.size(), 6u);
    const ProcessResult odd = run({"--log", "odd.tsv", "odd.yuv", "17", "9"});
    EXPECT_EQ(odd.status, 0);
    EXPECT_EQ(odd.out.rfind(startupLines("odd.yuv", 17, 9, "25.00", 6, 0), 0), 0u) << odd.out;
    EXPECT_EQ(rowsAfter(odd.out, CONSOLE_HEADER), rows);
    EXPECT_EQ(read("odd.tsv"), read("flat.tsv"));
    const ProcessResult part = run({"--no-log", "flat.yuv", "17", "9", "25", "3", "2"});
    // A pipe cannot seek, so reaching frame 2 means consuming the first 486 bytes. Reading then
    // has to go on exactly at a frame boundary to match the file run.
    const ProcessResult piped = shell("cat odd.yuv | exec '" + BIN + "' --no-log - 17 9 25 3 2");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(rowsAfter(part.out, CONSOLE_HEADER).size(), 3u);
    EXPECT_EQ(rowsAfter(piped.out, CONSOLE_HEADER), rowsAfter(part.out, CONSOLE_HEADER));
}

TEST_F(CliStreams, InputsWithNothingToAnalyseSaySoInOneLine) {
    // A 16x16 frame has 256 luma and 2 x 64 chroma bytes, the 384 in the messages below.
    writeYuv(dir.file("two.yuv"), 16, 16, numberedFrames(16, 16, 2));
    std::ofstream(dir.file("empty.yuv")).close();
    appendBytes(dir.file("short.yuv"), 100, 1);
    struct Case {
        std::string script;
        std::string err;
    };
    const std::string lumaqc = "'" + BIN + "' --no-log ";
    // Frames are numbered from 0, so two.yuv ends after frame 1. The command ":" writes nothing,
    // which gives lumaqc a pipe that is at its end from the start. A pipe has no size to ask for,
    // yet the message for start frame 7 must still give the 2 whole frames that went by.
    const std::vector<Case> cases = {
        {lumaqc + "empty.yuv 16 16", "lumaqc: nothing to analyse: the input is empty\n"},
        {lumaqc + "short.yuv 16 16", "lumaqc: nothing to analyse: the input is shorter than one frame (100 of 384 bytes)\n"},
        {lumaqc + "short.yuv 16 16 25 2", "lumaqc: nothing to analyse: the input is shorter than one frame (100 of 384 bytes)\n"},
        {lumaqc + "two.yuv 16 16 25 1 2",
         "lumaqc: nothing to analyse: start frame 2 is past the end of the input (2 whole frames)\n"},
        {": | " + lumaqc + "- 16 16", "lumaqc: nothing to analyse: the input is empty\n"},
        {"cat two.yuv | " + lumaqc + "- 16 16 25 4 7",
         "lumaqc: nothing to analyse: start frame 7 is past the end of the input (2 whole frames)\n"},
        // Ending exactly at a frame boundary before the count is no incomplete frame.
        {lumaqc + "two.yuv 16 16 25 5", "lumaqc: the input ended after frame 1; analysis stops here\n"},
        {"cat two.yuv | " + lumaqc + "- 16 16 25 5", "lumaqc: the input ended after frame 1; analysis stops here\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ProcessResult r = shell(c.script);
        // Having nothing to analyse is not a failure: the status stays 0 and the closing text is
        // still printed.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.substr(r.out.size() - CLOSING.size()), CLOSING);
    }
}

TEST_F(CliStreams, UnusableInputsAreRefusedBeforeTheLogIsTouched) {
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0700), 0);
    // 1x1 frames are 3 bytes: a sparse file of 6.5 GB holds more than 2147483647 of them.
    {
        const int fd = open(dir.file("huge.yuv").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing data, so the file takes up hardly any disk
        // space. 6500000000 / 3 rounds down to the 2166666666 frames in the message.
        ASSERT_EQ(ftruncate(fd, 6500000000LL), 0);
        close(fd);
    }
    // Neither case passes --log, so the default log name is in use, and an earlier log under that
    // name must survive a refused run.
    std::ofstream(dir.file(LOG)) << "previous log\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"adir", "16", "16"}, "lumaqc: adir: is a directory, not a video file\n"},
        {{"huge.yuv", "1", "1"}, "lumaqc: huge.yuv: holds 2166666666 frames of 1x1, more than 2147483647\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read(LOG), "previous log\n");
    }
}

// Starts lumaqc on a FIFO, feeds it whole frames, waits until it has read them all, then sends a
// signal while it waits for more.
TEST_F(CliStreams, SignalStopsAfterTheFrameInHandWithEveryOutputWhole) {
    clip("clip.yuv", 64, 48, 10);
    const std::string bytes = read("clip.yuv");
    // An uninterrupted run over the same ten frames; a stopped run must give exactly the first
    // rows of this one.
    const ProcessResult full = run({"--log", "full.tsv", "clip.yuv", "64", "48"});
    ASSERT_EQ(full.status, 0);
    const auto fullRows = rowsAfter(full.out, CONSOLE_HEADER);
    const auto fullLogRows = rowsAfter(read("full.tsv"), LOG_HEADER);
    ASSERT_EQ(fullRows.size(), 10u);

    // The expected status is 128 plus the signal number: 2 gives 130, 15 gives 143 and 1 gives
    // 129. The frame counts differ, so files left by the round before cannot pass for new ones.
    struct Case {
        int signal;
        int status;
        std::string name;
        size_t frames;
    };
    // SIGHUP: the terminal or ssh session of the run has closed.
    for (const Case& c : {Case{SIGINT, 130, "SIGINT", 7}, Case{SIGTERM, 143, "SIGTERM", 3}, Case{SIGHUP, 129, "SIGHUP", 5}}) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir.file("feed");
        // The FIFO of the previous round has to go first, since mkfifo fails on a name that
        // exists.
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // O_TRUNC matters because the rounds share these file names: a longer text from an
            // earlier round would otherwise leave its tail behind.
            const int out = open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) {
                // _exit skips the exit handlers and stream buffers that the child has copied from
                // the test process. 127 is none of the expected statuses, so a failed start cannot
                // pass.
                _exit(127);
            }
            dup2(out, 1);
            dup2(err, 2);
            execl(BIN.c_str(), BIN.c_str(), "--log", "cut.tsv", "--jsonl", "cut.jsonl", "--report", "cut.html", "feed",
                  "64", "48", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Blocks until lumaqc has opened the FIFO for reading, so the write below cannot meet a
        // pipe without a reader.
        const int feed = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, bytes.data(), c.frames * 4608), static_cast<ssize_t>(c.frames * 4608));
        // Polls until the pipe is empty, for at most 2000 x 5 ms, or about ten seconds.
        for (int waited = 0; waited < 2000; waited++) {
            int unread = 0;
            ASSERT_EQ(ioctl(feed, FIONREAD, &unread), 0);
            if (unread == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // An empty pipe shows that the bytes were taken, not that their last frame was analysed;
        // the pause leaves time for that and for blocking in the next read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // feed stays open until the process has ended. Closing it earlier would give lumaqc an
        // ordinary end of input, and the run could finish without being interrupted.
        kill(pid, c.signal);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        close(feed);
        // lumaqc has to catch the signal and exit by itself; a process killed by the signal would
        // fail here.
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), c.status);

        const std::string out = read("out.txt");
        const auto rows = rowsAfter(out, CONSOLE_HEADER);
        ASSERT_EQ(rows.size(), c.frames);
        EXPECT_EQ(rows, std::vector<std::string>(fullRows.begin(), fullRows.begin() + static_cast<long>(c.frames)));
        EXPECT_EQ(out.substr(out.size() - CLOSING.size()), CLOSING);
        const std::string log = read("cut.tsv");
        // A final newline shows that the last log row was not cut in the middle.
        EXPECT_EQ(log.back(), '\n');
        EXPECT_EQ(rowsAfter(log, LOG_HEADER),
                  std::vector<std::string>(fullLogRows.begin(), fullLogRows.begin() + static_cast<long>(c.frames)));
        const auto jsonl = withoutEvents(lines(read("cut.jsonl")));
        // Besides one line per frame there are two more, the last of which carries the frame count
        // and the way the run ended.
        ASSERT_EQ(jsonl.size(), c.frames + 2);
        EXPECT_NE(jsonl.back().find("\"frames\":" + std::to_string(c.frames) + ",\"end\":\"interrupted\""),
                  std::string::npos)
            << jsonl.back();
        EXPECT_EQ(read("err.txt"),
                  "lumaqc: stopped by " + c.name + " after " + std::to_string(c.frames) + " frames\n");
        const std::string report = read("cut.html");
        EXPECT_NE(report.find("<dd id=\"ending\">interrupted</dd>"), std::string::npos);
        // The blank after the number closes it, so a count of 3 does not match a longer number
        // such as 30.
        EXPECT_NE(report.find("<dd id=\"frames\">" + std::to_string(c.frames) + " "), std::string::npos);
        // Leftovers with .tmp- in their names would mean that an output was not brought to its end
        // when the run stopped.
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
        }
    }
}

}  // namespace
