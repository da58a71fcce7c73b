// Options before and after the positional arguments: help, version, outputs, quiet, threads and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/engine.h"
#include "support/cli.h"
#include "support/frames.h"

namespace {

const std::string BIN = LUMAQC_BIN;
const std::string LOG = "metricsResultsCSV.csv";

class CliOptions : public ::testing::Test {
protected:
    TempDir dir;
    // GoogleTest does not run the test body after a fatal failure here, so the tests can rely on a
    // 64x48 clip of six frames.
    void SetUp() override {
        ASSERT_EQ(runProcess(CLIPGEN_BIN, {"clip.yuv", "64", "48", "6"}, dir.path()).status, 0);
    }
    ProcessResult run(const std::vector<std::string>& args) { return runProcess(BIN, args, dir.path()); }
    std::string read(const std::string& name) const { return readFile(dir.file(name)); }
};

TEST_F(CliOptions, HelpAndVersionPrintOnStandardOutputAndTouchNothing) {
    // The arguments would make a valid run by themselves, so this also shows that help wins over
    // analysing the clip.
    for (const std::string flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        const ProcessResult r = run({flag, "clip.yuv", "64", "48"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: " + BIN + " [OPTION]... nameOfTheMovie.yuv WIDTH HEIGHT", 0), 0u) << r.out;
        for (const std::string option : {"-h, --help", "--version", "--log FILE", "--no-log", "--jsonl FILE",
                                         "-q, --quiet", "--progress", "--no-progress", "--threads N"}) {
            // The two spaces in front and one behind pin a whole option entry: "  --progress " is
            // not found inside "  --no-progress ".
            EXPECT_NE(r.out.find("  " + option + " "), std::string::npos) << option;
        }
        // The --threads line states the engine's real limit.
        const size_t threads = r.out.find("  --threads N ");
        // Cuts the text from the option to the end of its line, so the limit must stand on that
        // line and not merely somewhere in the help.
        EXPECT_NE(r.out.substr(threads, r.out.find('\n', threads) - threads).find("0 to " + std::to_string(MAX_THREADS)),
                  std::string::npos);
    }
    const ProcessResult v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("lumaqc ", 0), 0u);
    EXPECT_EQ(lines(v.out).size(), 1u);
    // Checked once at the end, which covers both help runs and the version run.
    EXPECT_FALSE(fileExists(dir.file(LOG)));
}

TEST_F(CliOptions, BadOptionsAreRejectedWithTheUsualMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Among the cases, "-qz" is read as a cluster: -q is accepted and the message names only -z.
    // "2x" shows that trailing characters are refused, and 65 is the first value above the range.
    const std::vector<Case> cases = {
        {{"--bogus", "clip.yuv", "64", "48"}, "unrecognized option '--bogus'"},
        {{"-x", "clip.yuv", "64", "48"}, "unrecognized option '-x'"},
        {{"-qz", "clip.yuv", "64", "48"}, "unrecognized option '-z'"},
        {{"--log"}, "option '--log' requires a value FILE"},
        {{"--quiet=yes", "clip.yuv", "64", "48"}, "option '--quiet' takes no value"},
        {{"--threads", "-1", "clip.yuv", "64", "48"}, "invalid --threads '-1': expected a whole number from 0 to 64"},
        {{"--threads=2x", "clip.yuv", "64", "48"}, "invalid --threads '2x': expected a whole number from 0 to 64"},
        {{"--threads", "65", "clip.yuv", "64", "48"}, "invalid --threads '65': expected a whole number from 0 to 64"},
        {{"--jsonl", "-", "clip.yuv", "64", "48"}, "--jsonl - writes to standard output, which needs --quiet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // The whole of standard error is compared, so any additional note would fail the case.
        EXPECT_EQ(r.err, "lumaqc: " + c.message + "\nUsage : " + BIN + USAGE_TAIL);
        EXPECT_FALSE(fileExists(dir.file(LOG)));
    }
}

TEST_F(CliOptions, LogGoesWhereToldOrNowhereAndQuietKeepsItWhole) {
    const ProcessResult plain = run({"clip.yuv", "64", "48"});
    ASSERT_EQ(plain.status, 0);
    const std::string plainLog = read(LOG);
    ASSERT_EQ(rowsAfter(plainLog, LOG_HEADER).size(), 6u);
    // The default log has to go before the next runs, or the checks that it does not exist would
    // find this one.
    std::remove(dir.file(LOG).c_str());

    // The value may follow as a separate argument or after "="; both must give the same log and
    // leave the default name unused.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--log", "a.tsv", "clip.yuv", "64", "48"},
                                                                  {"--log=a.tsv", "clip.yuv", "64", "48"}}) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(read("a.tsv"), plainLog);
        EXPECT_FALSE(fileExists(dir.file(LOG)));
    }

    const ProcessResult none = run({"--no-log", "clip.yuv", "64", "48"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, plain.out);
    EXPECT_FALSE(fileExists(dir.file(LOG)));

    // Quiet empties the console but not the log, which must equal that of the plain run byte for
    // byte.
    const ProcessResult quiet = run({"-q", "--log", "q.tsv", "clip.yuv", "64", "48"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(read("q.tsv"), plainLog);
}

TEST_F(CliOptions, OptionsStandAnywhereUntilDoubleDash) {
    const ProcessResult plain = run({"clip.yuv", "64", "48", "25", "3", "1"});
    ASSERT_EQ(plain.status, 0);
    const std::string plainLog = read(LOG);
    // Removed so that the check after the next run can tell whether that run wrote a default log.
    std::remove(dir.file(LOG).c_str());

    // Options after and between the arguments count as before them.
    const ProcessResult late = run({"clip.yuv", "64", "--log", "late.tsv", "48", "25", "3", "1", "-q"});
    EXPECT_EQ(late.status, 0) << late.err;
    EXPECT_EQ(late.out, "");
    EXPECT_EQ(read("late.tsv"), plainLog);
    EXPECT_FALSE(fileExists(dir.file(LOG)));

    // After "--" an option is an argument: here an invalid FPS.
    const ProcessResult ended = run({"--", "clip.yuv", "64", "48", "--no-log"});
    EXPECT_EQ(ended.status, 255);
    EXPECT_EQ(ended.err, "lumaqc: invalid FPS '--no-log': expected a decimal number from 0.01 to 1000\nUsage : " +
                             BIN + USAGE_TAIL);

    // "--" lets a file name start with a dash.
    ASSERT_EQ(std::rename(dir.file("clip.yuv").c_str(), dir.file("-clip.yuv").c_str()), 0);
    const ProcessResult dashed = run({"--", "-clip.yuv", "64", "48", "25", "3", "1"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    // Only the rows after the header are compared, because the two runs were given different file
    // names.
    EXPECT_EQ(rowsAfter(dashed.out, CONSOLE_HEADER), rowsAfter(plain.out, CONSOLE_HEADER));
}

TEST_F(CliOptions, ThreadCountNeverChangesTheResults) {
    // The reference run gives no --threads, so every explicit count is compared with the default.
    const ProcessResult base = run({"--log", "base.tsv", "clip.yuv", "64", "48"});
    ASSERT_EQ(base.status, 0);
    // Covers both ends of the accepted range, 0 and 64. With six frames in the clip, 7 and 64 also
    // ask for more threads than there are frames.
    for (const std::string n : {"0", "1", "2", "7", "64"}) {
        SCOPED_TRACE(n);
        const ProcessResult r = run({"--threads", n, "--log", "t.tsv", "clip.yuv", "64", "48"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, base.out);
        EXPECT_EQ(read("t.tsv"), read("base.tsv"));
    }
}

}  // namespace
