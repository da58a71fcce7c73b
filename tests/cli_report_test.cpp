// The report and the event options on the command line: rows unchanged, events in the JSON Lines
// summary, detector settings taken and checked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/cli.h"
#include "support/frames.h"

namespace {

const std::string BIN = LUMAQC_BIN;
const std::string LOG = "metricsResultsCSV.csv";

// clipgen's 48-frame cycle at 352x288: frames 18 to 21 show one picture, frame 22 is black, 28 to 31
// are combed.
class CliReport : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        ASSERT_EQ(runProcess(CLIPGEN_BIN, {"clip.yuv", "352", "288", "48"}, dir.path()).status, 0);
    }
    ProcessResult run(const std::vector<std::string>& args) { return runProcess(BIN, args, dir.path()); }

    // "detector first-last start-end" of every event of the summary line of a JSON Lines file.
    std::vector<std::string> summaryEvents(const std::string& name) {
        const std::vector<std::string> all = lines(readFile(dir.file(name)));
        const nlohmann::json summary = nlohmann::json::parse(all.back());
        EXPECT_EQ(summary["type"], "summary");
        std::vector<std::string> out;
        for (const auto& e : summary["events"]) {
            out.push_back(e["detector"].get<std::string>() + " " + std::to_string(e["first_frame"].get<int>()) + "-" +
                          std::to_string(e["last_frame"].get<int>()) + " " + e["start"].get<std::string>() + "-" +
                          e["end"].get<std::string>());
        }
        return out;
    }
};

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(CliReport, ReportAndEventsLeaveTheRowsAsTheyAre) {
    const ProcessResult plain = run({"clip.yuv", "352", "288"});
    const std::string plainLog = readFile(dir.file(LOG));
    const ProcessResult withReport = run({"--report", "r.html", "--jsonl", "e.jsonl", "clip.yuv", "352", "288"});
    ASSERT_EQ(withReport.status, 0) << withReport.err;
    EXPECT_EQ(withReport.out, plain.out);
    EXPECT_EQ(readFile(dir.file(LOG)), plainLog);
    EXPECT_EQ(withReport.err, "");

    const std::string html = readFile(dir.file("r.html"));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<td class=\"start\">00:00:00.880</td><td class=\"end\">00:00:00.920</td>"), std::string::npos);

    const std::vector<std::string> events = summaryEvents("e.jsonl");
    for (const char* expected : {"freeze 18-21 00:00:00.720-00:00:00.880", "freezing 21-21 00:00:00.840-00:00:00.880",
                                 "blackout 22-22 00:00:00.880-00:00:00.920",
                                 "interlace 28-31 00:00:01.120-00:00:01.280"}) {
        EXPECT_TRUE(has(events, expected)) << expected;
    }
}

TEST_F(CliReport, DetectorOptionsChangeTheEvents) {
    // At 10 fps, without the tolerant freeze, the combing and the noise thresholds, frames 10 to 31
    // (the repeating texture after them is left out):
    // Freezing shows from the first repeat (FPS x 0.1 = 1) and times count from frame 0 of the input.
    ASSERT_EQ(run({"--quiet", "--no-log", "--jsonl", "a.jsonl", "--freeze-tolerance=off", "--interlace-above", "off",
                   "--noise-above", "off", "clip.yuv", "352", "288", "10", "22", "10"})
                  .status,
              0);
    const std::vector<std::string> a = summaryEvents("a.jsonl");
    const std::vector<std::string> expected = {"freezing 19-21 00:00:01.900-00:00:02.200",
                                               "blackout 22-22 00:00:02.200-00:00:02.300",
                                               "blockiness 23-27 00:00:02.300-00:00:02.800"};
    EXPECT_EQ(a, expected);

    // Four still frames are needed now: the three repeats of the frozen section are not enough.
    ASSERT_EQ(run({"--quiet", "--no-log", "--jsonl", "b.jsonl", "--freeze-frames", "4", "clip.yuv", "352", "288"})
                  .status,
              0);
    for (const std::string& e : summaryEvents("b.jsonl")) {
        EXPECT_EQ(e.rfind("freeze ", 0), std::string::npos) << e;
    }
}

TEST_F(CliReport, BadDetectorValuesAndUnwritableReportsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--blur-above", "sharp"}, "invalid --blur-above 'sharp': expected a decimal number or 'off'"},
        {{"--freeze-tolerance=nan"}, "invalid --freeze-tolerance 'nan': expected a decimal number or 'off'"},
        {{"--freeze-frames", "0"}, "invalid --freeze-frames '0': expected a whole number from 1 to 3600000"},
        {{"--event-frames=2.5"}, "invalid --event-frames '2.5': expected a whole number from 1 to 3600000"},
        {{"--report", "no-such-dir/r.html"}, "cannot create the report no-such-dir/r.html: "},
        {{"--report", "clip.yuv"}, "the report clip.yuv is the input file; nothing was written"},
    };
    const std::string before = readFile(dir.file("clip.yuv"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        for (const char* a : {"clip.yuv", "352", "288"}) {
            args.push_back(a);
        }
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err.rfind("lumaqc: " + c.message, 0), 0u) << r.err;
    }
    EXPECT_EQ(readFile(dir.file("clip.yuv")), before);
}

}  // namespace
