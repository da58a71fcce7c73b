// Outputs: JSON Lines read back with a JSON parser, the progress line, write errors, a reader that
// goes away, and a log that must not harm anything it was not meant to write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "analysis/row.h"
#include "input/input.h"
#include "support/cli.h"
#include "support/frames.h"

namespace {

using nlohmann::json;

const std::string BIN = LUMAQC_BIN;
// The name the program uses for its log when no --log is given. It is relative, so it lands in the
// directory the program is run in.
const std::string LOG = "metricsResultsCSV.csv";

// gtest builds a new fixture for each test, so every test starts with its own directory and clip.
// The binary runs as a child process with that directory as its working directory. Relative names
// on its command line therefore resolve there, and read() fetches the results from the same place.
class CliOutputs : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        // A clip of 12 frames of 64x48; the counts expected below rest on it. A fatal failure in
        // SetUp keeps the test body from running without a clip.
        ASSERT_EQ(runProcess(CLIPGEN_BIN, {"clip.yuv", "64", "48", "12"}, dir.path()).status, 0);
    }
    ProcessResult run(const std::vector<std::string>& args) { return runProcess(BIN, args, dir.path()); }
    // For what an argument list cannot express: redirections, pipes and ulimit.
    ProcessResult shell(const std::string& script) { return runProcess("/bin/sh", {"-c", script}, dir.path()); }
    std::string read(const std::string& name) const { return readFile(dir.file(name)); }
};

// The rows the analysis itself gives for a file, to compare the JSON numbers with bit for bit.
std::vector<Row> analyse(const std::string& path, int32_t w, int32_t h, double fps) {
    // The source reads through the descriptor of this input, so closeInput has to wait until
    // runAnalysis has returned.
    Input in = openInput(path);
    RawFileSource source(in.fd, 0, w, h, 0);
    RunConfig config;
    config.width = w;
    config.height = h;
    config.fps = fps;
    config.count = in.size / frameBytes(w, h);
    std::vector<Row> rows;
    runAnalysis(source, config, [&](const Row& r) {
        rows.push_back(r);
        return true;
    });
    closeInput(in);
    return rows;
}

// A log row split on its " \t" separators.
std::vector<std::string> fields(std::string row) {
    std::vector<std::string> out;
    // Each pass cuts the text before the first separator and the separator's two characters off
    // the front. "a \tb \tc" gives a and b here and leaves c for the push after the loop, so n
    // separators always give n + 1 fields.
    for (size_t at; (at = row.find(" \t")) != std::string::npos; row = row.substr(at + 2)) {
        out.push_back(row.substr(0, at));
    }
    out.push_back(row);
    return out;
}

// A row as the log prints it, without its newline.
std::string logText(const Row& row) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    writeLogRow(f, row);
    // open_memstream sets buf and size reliably only on a flush or close, so the stream is closed
    // before the text is copied. The buffer is then the caller's to free.
    std::fclose(f);
    std::string text(buf, size);
    std::free(buf);
    return text.substr(0, text.size() - 1);
}

TEST_F(CliOutputs, JsonLinesReadBackToTheAnalysedValuesAndTheLogRows) {
    // The quotes and the backslash must be escaped in the JSON output. Comparing the parsed
    // "input" with the raw name shows that the escaping is undone exactly.
    const std::string name = "odd \"name\" \\ here.yuv";
    ASSERT_EQ(std::rename(dir.file("clip.yuv").c_str(), dir.file(name).c_str()), 0);
    const ProcessResult r = run({"--jsonl", "out.jsonl", name, "64", "48", "29.97"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Event lines can stand between the frame lines. Without them the positions are fixed: the run
    // line, 12 frame lines and the summary make 14, and frame k is object k + 1.
    const auto text = withoutEvents(lines(read("out.jsonl")));
    ASSERT_EQ(text.size(), 14u);
    std::vector<json> objects;
    for (const auto& line : text) {
        objects.push_back(json::parse(line));
    }
    const json& head = objects.front();
    EXPECT_EQ(head["type"], "run");
    EXPECT_EQ(head["program"], "lumaqc");
    EXPECT_TRUE(head["version"].is_string());
    EXPECT_EQ(head["input"], name);
    EXPECT_EQ(head["stream"], false);
    EXPECT_EQ(head["width"], 64);
    EXPECT_EQ(head["height"], 48);
    EXPECT_EQ(head["fps"].get<double>(), 29.97);
    EXPECT_EQ(head["start_frame"], 0);
    // The command line gives no frame count, so nothing was requested; the 12 expected frames come
    // from the file itself.
    EXPECT_TRUE(head["requested_frames"].is_null());
    EXPECT_EQ(head["expected_frames"], 12);

    const std::vector<Row> rows = analyse(dir.file(name), 64, 48, 29.97);
    const auto logRows = rowsAfter(read(LOG), LOG_HEADER);
    ASSERT_EQ(rows.size(), 12u);
    ASSERT_EQ(logRows.size(), 12u);
    int nulls = 0;
    for (size_t k = 0; k < rows.size(); k++) {
        SCOPED_TRACE(k);
        const json& o = objects[k + 1];
        EXPECT_EQ(o["type"], "frame");
        EXPECT_EQ(o["frame"], static_cast<int>(k));
        // Compared exactly, not nearly: the same division is made here, and the printed number
        // must have enough digits to read back to the same double.
        EXPECT_EQ(o["time"].get<double>(), static_cast<double>(k) / 29.97);
        // The row rebuilt from the JSON numbers; null, which stands for every NaN and infinity, takes
        // the analysed value so the log's sign of NaN is kept.
        Row fromJson;
        fromJson.frame = o["frame"].get<int32_t>();
        for (size_t c = 0; c < COLUMN_COUNT; c++) {
            SCOPED_TRACE(COLUMNS[c].jsonName);
            const json& v = o.at(COLUMNS[c].jsonName);
            const double d = rows[k].value[c];
            if (std::isfinite(d)) {
                EXPECT_EQ(v.get<double>(), d);
                fromJson.value[c] = v.get<double>();
            } else {
                EXPECT_TRUE(v.is_null());
                fromJson.value[c] = d;
                nulls++;
            }
        }
        // The log prints rounded values and the JSON full ones. Printing the JSON values in the
        // log's format must give the log's own text, which ties the two outputs together row by
        // row.
        EXPECT_EQ(logText(fromJson), logRows[k]);
    }
    EXPECT_GT(nulls, 0);  // the clip has NaN columns, so the null path is taken

    const json& summary = objects.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["frames"], 12);
    EXPECT_EQ(summary["end"], "complete");
    for (size_t c = 0; c < COLUMN_COUNT; c++) {
        SCOPED_TRACE(COLUMNS[c].jsonName);
        int64_t count = 0;
        // Starting from the infinities lets the first measured value replace both. With nothing
        // measured they stay infinite, and the branch for a count of 0 expects null instead.
        double min = INFINITY, max = -INFINITY, sum = 0.0;
        for (const Row& row : rows) {
            const double d = row.value[c];
            // Values of 2, -1, NaN and 4 give count 2, min 2, max 4 and mean 3.
            if (std::isfinite(d) && d != -1.0) {  // -1: not measured on this frame
                count++;
                min = std::fmin(min, d);
                max = std::fmax(max, d);
                // Added in frame order, since the order of floating-point additions can change the
                // last bits and the mean is compared exactly below.
                sum += d;
            }
        }
        const json& s = summary["indicators"].at(COLUMNS[c].jsonName);
        EXPECT_EQ(s["count"], count);
        if (count == 0) {
            EXPECT_TRUE(s["min"].is_null() && s["max"].is_null() && s["mean"].is_null());
        } else {
            EXPECT_EQ(s["min"].get<double>(), min);
            EXPECT_EQ(s["max"].get<double>(), max);
            EXPECT_EQ(s["mean"].get<double>(), sum / static_cast<double>(count));
        }
    }

    // On standard output with --quiet, the same lines and nothing else.
    const ProcessResult quiet = run({"-q", "--no-log", "--jsonl", "-", name, "64", "48", "29.97"});
    EXPECT_EQ(quiet.status, 0);
    // The whole text is compared, event lines included, so the lines must hold nothing that
    // differs from run to run.
    EXPECT_EQ(quiet.out, read("out.jsonl"));
}

TEST_F(CliOutputs, ProgressLineOnlyWhenForcedOffATerminalAndNeverOnStandardOutput) {
    const ProcessResult plain = run({"--no-log", "clip.yuv", "64", "48"});
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    const ProcessResult forced = run({"--progress", "--no-log", "clip.yuv", "64", "48"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.out, plain.out);
    // rfind with position 0 can only match at the very start, so this is a "starts with" test.
    EXPECT_EQ(forced.err.rfind("\rlumaqc: 0 of 12 frames, ", 0), 0u) << forced.err;
    // The last four bytes are a carriage return and the three-byte sequence that erases to the end
    // of the line, so no progress text stays on the screen.
    EXPECT_EQ(forced.err.substr(forced.err.size() - 4), "\r\033[K");
    EXPECT_EQ(forced.err.find('\n'), std::string::npos);
    const ProcessResult off = run({"--progress", "--no-progress", "--no-log", "clip.yuv", "64", "48"});
    EXPECT_EQ(off.err, "");
}

TEST_F(CliOutputs, WriteErrorsAreReportedAtTheEndWithStatusOne) {
    // The reference for both outputs. The log is read into memory now because the loop below
    // removes the file.
    const ProcessResult plain = run({"clip.yuv", "64", "48"});
    ASSERT_EQ(plain.status, 0);
    const std::string plainLog = read(LOG);
    struct Case {
        std::string script;
        std::string err;
        // These tell which outputs still reach a readable place. They are false where the output
        // itself went to /dev/full, which leaves nothing to compare.
        bool consoleWhole;
        bool logWhole;
    };
    // The single quotes keep a path with spaces one word for the shell.
    const std::string lumaqc = "'" + BIN + "' ";
    // /dev/full opens normally and fails every write with "No space left on device", so the error
    // shows up during the run and not when the output is opened.
    const std::vector<Case> cases = {
        {lumaqc + "--log /dev/full clip.yuv 64 48", "lumaqc: write error on /dev/full: No space left on device\n",
         true, false},
        {lumaqc + "--jsonl /dev/full clip.yuv 64 48", "lumaqc: write error on /dev/full: No space left on device\n",
         true, true},
        {lumaqc + "clip.yuv 64 48 > /dev/full",
         "lumaqc: write error on standard output: No space left on device\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Otherwise a log left by the run before could pass for the one this case should write.
        std::remove(dir.file(LOG).c_str());
        const ProcessResult r = shell(c.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        if (c.consoleWhole) {
            EXPECT_EQ(r.out, plain.out);
        }
        if (c.logWhole) {
            EXPECT_EQ(read(LOG), plainLog);
        }
    }
}

TEST_F(CliOutputs, ClosedStandardOutputStopsQuietlyWithTheLogWhole) {
    // Zero frames from a character device, far more than the reader wants.
    const ProcessResult r =
        shell("( '" + BIN + "' /dev/zero 16 16 25 2000000; echo $? > status ) | head -n 5; cat status");
    ASSERT_EQ(r.err, "");
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 6u);
    // 128 + 13, the status a shell gives for a process ended by SIGPIPE.
    EXPECT_EQ(out.back(), "141");
    const std::string log = read(LOG);
    const auto rows = rowsAfter(log, LOG_HEADER);
    EXPECT_GE(rows.size(), 3u);
    // Fewer rows than the frames asked for: the run stopped because its reader left, not because
    // it was finished.
    EXPECT_LT(rows.size(), 2000000u);
    EXPECT_EQ(log.back(), '\n');
    for (size_t k = 0; k < rows.size(); k++) {
        EXPECT_EQ(fields(rows[k]).size(), 1u + COLUMN_COUNT);
        char prefix[32];
        // Row 7 must start with "00007 \t". Checking each row against its index shows that none is
        // missing, repeated or out of order.
        std::snprintf(prefix, sizeof prefix, "%05d \t", static_cast<int>(k));
        EXPECT_EQ(rows[k].rfind(prefix, 0), 0u);
    }
}

TEST_F(CliOutputs, DefaultLogThatIsNoPlainFileIsLeftAloneAndTheRunGoesOn) {
    std::ofstream(dir.file("target.txt")) << "keep me\n";
    struct Case {
        std::string name;
        // ASSERT macros return from the function they stand in, so these need a void result. A
        // failure leaves only the lambda, not the test.
        std::function<void(const std::string&)> plant;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"symbolic link", [&](const std::string& p) { ASSERT_EQ(symlink("target.txt", p.c_str()), 0); },
         "is a symbolic link"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before planted, including a directory. A symbolic link is removed
        // itself and not followed, so target.txt survives for the later checks.
        std::filesystem::remove_all(dir.file(LOG));
        c.plant(dir.file(LOG));
        // Opening a fifo for writing only blocks until a reader comes, so a run that opened its
        // log that way would hang here.
        const ProcessResult r = run({"clip.yuv", "64", "48", "25", "2"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(startupLines("clip.yuv", 64, 48, "25.00", 2, 0) + CONSOLE_HEADER +
                                  "\n\n Could not create a log file\n\n",
                              0),
                  0u)
            << r.out;
        EXPECT_EQ(rowsAfter(r.out, CONSOLE_HEADER).size(), 2u);
        EXPECT_EQ(r.err, "lumaqc: cannot create the log metricsResultsCSV.csv: " + c.reason + "\n");
        // Writing through the symbolic link would have changed this file.
        EXPECT_EQ(read("target.txt"), "keep me\n");
    }
}

TEST_F(CliOutputs, LogHeldByAnotherRunIsNeitherEmptiedNorMixed) {
    std::ofstream(dir.file(LOG)) << "another run's rows\n";
    const int fd = open(dir.file(LOG).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // flock works on a descriptor opened for reading only. The lock belongs to this open of the
    // file, so it holds against the child's own open until close(fd), which must come after the
    // run.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const ProcessResult r = run({"clip.yuv", "64", "48", "25", "2"});
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n\n Could not create a log file\n\n"), std::string::npos);
    EXPECT_EQ(r.err, "lumaqc: cannot create the log metricsResultsCSV.csv: is in use by another run (locked)\n");
    // The old content is still there, so the lock is tested before the file is emptied.
    EXPECT_EQ(read(LOG), "another run's rows\n");
}

TEST_F(CliOutputs, OutputNamingTheInputIsRefusedBeforeAnythingIsEmptied) {
    const std::string video = read("clip.yuv");
    // The video now bears the default log's name, so a run without any log option would write over
    // its own input.
    ASSERT_EQ(std::rename(dir.file("clip.yuv").c_str(), dir.file(LOG).c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // "./" in front of the name shows that files are compared, not spellings. In the last case the
    // input is not involved: the two outputs name each other.
    const std::vector<Case> cases = {
        {{LOG, "64", "48"}, "lumaqc: the log metricsResultsCSV.csv is the input file; nothing was written\n"},
        {{"--log", "./" + LOG, LOG, "64", "48"}, "lumaqc: the log ./metricsResultsCSV.csv is the input file; nothing was written\n"},
        {{"--no-log", "--jsonl", LOG, LOG, "64", "48"},
         "lumaqc: the JSON Lines file metricsResultsCSV.csv is the input file; nothing was written\n"},
        {{"--log", "other.tsv", "--jsonl", "other.tsv", LOG, "64", "48"}, "lumaqc: --jsonl other.tsv is the log file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ProcessResult r = run(c.args);
        // A refusal ends with 255, unlike the 1 of a write error found during a run.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read(LOG), video);
    }
}

TEST_F(CliOutputs, RefusedOutputsLeaveEveryFileAsItWas) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // In the third case old.jsonl could be written, but the report cannot be created. The lines
    // file must keep its content, so no output may be emptied until all have been accepted.
    const std::vector<Case> cases = {
        {{"--report", "no-such-dir/r.html"}, "cannot create the report no-such-dir/r.html: No such file or directory"},
        {{"--jsonl", "no-such-dir/f.jsonl"},
         "cannot create the JSON Lines file no-such-dir/f.jsonl: No such file or directory"},
        {{"--jsonl", "old.jsonl", "--report", "no-such-dir/r.html"},
         "cannot create the report no-such-dir/r.html: No such file or directory"},
        {{"--report", LOG}, "--report metricsResultsCSV.csv is the log file"},
        {{"--log", "new.tsv", "--report", "new.tsv"}, "--report new.tsv is the log file"},
        {{"--jsonl", "old.jsonl", "--report", "./old.jsonl"}, "--report ./old.jsonl is the JSON Lines file"},
        {{"--log", "old.jsonl", "--jsonl", "old.jsonl"}, "--jsonl old.jsonl is the log file"},
        {{"--jsonl", "new.jsonl", "--report", "new.jsonl"}, "--report new.jsonl is the JSON Lines file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        // Written anew for each case, so one case cannot hide damage done by another. The
        // temporary stream closes at the end of the statement, which puts the text in the file
        // before the program starts.
        std::ofstream(dir.file(LOG)) << "previous log\n";
        std::ofstream(dir.file("old.jsonl")) << "previous lines\n";
        std::vector<std::string> args = c.args;
        for (const char* a : {"clip.yuv", "64", "48"}) {
            args.push_back(a);
        }
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "lumaqc: " + c.err + "\n");
        EXPECT_EQ(read(LOG), "previous log\n");
        EXPECT_EQ(read("old.jsonl"), "previous lines\n");
        // Nothing created either.
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.tsv")));
        // Both outputs name this file and it did not exist before, so the clash must be found
        // without leaving an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.jsonl")));
    }
}

// Running out of memory (here the store of rows the report needs, under a small address-space limit)
// ends the run with one line and status 255, every row written so far whole and the previous report
// kept.
TEST_F(CliOutputs, OutOfMemoryEndsWithOneLineAndWholeRows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves far more address space than the limit";
#endif
    std::ofstream(dir.file("r.html")) << "previous report\n";
    // The limit is in units of 1024 bytes, about 16 MB, and is set in the child shell only. exec
    // puts the program in the shell's place, so the status is its own. At a single double a row,
    // 4000000 rows would already need 32 MB.
    const ProcessResult r = shell("ulimit -v 16000 && exec '" + BIN +
                                  "' --threads 1 -q --jsonl f.jsonl --report r.html /dev/zero 16 16 25 4000000");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "lumaqc: out of memory\n");
    EXPECT_EQ(read("r.html"), "previous report\n");
    const auto rows = rowsAfter(read(LOG), LOG_HEADER);
    // Enough rows to show that memory ran out in the middle of the run and not at its start.
    ASSERT_GT(rows.size(), 1000u);
    EXPECT_LT(rows.size(), 4000000u);
    EXPECT_EQ(read(LOG).back(), '\n');
    // The frame number and one field per column: the last row was not cut short.
    EXPECT_EQ(fields(rows.back()).size(), 1u + COLUMN_COUNT);
    // The run line and one line per row, besides the events (the black frames' blackout opens).
    const auto jsonl = lines(read("f.jsonl"));
    const auto frameLines = std::count_if(jsonl.begin(), jsonl.end(), [](const std::string& line) {
        return line.find("{\"type\":\"frame\"") == 0;
    });
    // Both outputs must stop at the same row, though the run ended between two frames it had
    // planned.
    EXPECT_EQ(static_cast<size_t>(frameLines), rows.size());
    EXPECT_EQ(jsonl.front().find("{\"type\":\"run\""), 0u);
    // The failed report may not leave a temporary file next to the old one.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

}  // namespace
