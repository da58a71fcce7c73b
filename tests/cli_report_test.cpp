// The report and the event options on the command line: rows unchanged, events in the JSON Lines
// summary, detector settings taken and checked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/row.h"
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
    for (const char* expected : {"freeze 18-21 00:00:00.720-00:00:00.880", "blackout 22-22 00:00:00.880-00:00:00.920",
                                 "interlace 28-31 00:00:01.120-00:00:01.280"}) {
        EXPECT_TRUE(has(events, expected)) << expected;
    }
    // The Freezing column's run on frame 21 lies inside the freeze event: one freeze, one event.
    EXPECT_FALSE(has(events, "freezing 21-21 00:00:00.840-00:00:00.880"));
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

// Splits a line on `sep`.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = line.find(sep, from)) != std::string::npos; from = at + 1) {
        out.push_back(line.substr(from, at - from));
    }
    out.push_back(line.substr(from));
    return out;
}

// The text between `open` and the next `close`; empty when absent.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t at = text.find(open);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + open.size();
    return text.substr(start, text.find(close, start) - start);
}

// The numbers of the cells `<td class="n">` of a table row.
std::vector<std::string> numberCells(const std::string& row) {
    std::vector<std::string> out;
    const std::string open = "<td class=\"n\">";
    for (size_t at = row.find(open); at != std::string::npos; at = row.find(open, at + 1)) {
        const size_t start = at + open.size();
        out.push_back(row.substr(start, row.find("</td>", start) - start));
    }
    return out;
}

// Every summary gives a column's mean over the frames it measured (not the -1 or NaN ones) and their
// count: the log's values, the JSON Lines summary, the report's table and the batch summary.
TEST_F(CliReport, EverySummaryAveragesTheMeasuredFramesAlike) {
    std::ofstream(dir.file("list.tsv")) << "clip.yuv\t352\t288\n";
    const ProcessResult batch = runProcess("/usr/bin/python3",
                                           {std::string(LUMAQC_SOURCE_DIR) + "/scripts/lumaqc-batch", "--lumaqc", BIN,
                                            "list.tsv", "out"},
                                           dir.path());
    ASSERT_EQ(batch.status, 0) << batch.err;
    const auto tsv = lines(readFile(dir.file("out/summary.tsv")));
    ASSERT_EQ(tsv.size(), 2u);
    const std::vector<std::string> heads = split(tsv[0], '\t');
    const std::vector<std::string> cells = split(tsv[1], '\t');
    ASSERT_EQ(cells.size(), heads.size());
    ASSERT_EQ(heads[1], "folder");
    const std::string folder = dir.file("out/" + cells[1] + "/");
    const auto jsonLines = withoutEvents(lines(readFile(folder + "frames.jsonl")));
    ASSERT_EQ(jsonLines.size(), 50u);
    const nlohmann::json summary = nlohmann::json::parse(jsonLines.back());
    const std::string html = readFile(folder + "report.html");
    const auto logRows = rowsAfter(readFile(folder + "log.tsv"), LOG_HEADER);
    ASSERT_EQ(logRows.size(), 48u);

    int partlyMeasured = 0;
    for (size_t c = 0; c < COLUMN_COUNT; c++) {
        const std::string key = COLUMNS[c].jsonName;
        SCOPED_TRACE(key);
        int64_t count = 0;
        double sum = 0.0;
        for (const std::string& row : logRows) {
            std::string field = split(row, '\t')[c + 1];
            const double v = std::strtod(field.c_str(), nullptr);
            if (std::isfinite(v) && v != -1.0) {
                count++;
                sum += v;
            }
        }
        partlyMeasured += count > 0 && count < 48 ? 1 : 0;
        const nlohmann::json& s = summary["indicators"][key];
        EXPECT_EQ(s["count"], count);
        const size_t column = static_cast<size_t>(std::find(heads.begin(), heads.end(), "mean_" + key) - heads.begin());
        ASSERT_LT(column, cells.size());
        const std::vector<std::string> table = numberCells(between(html, "<tr data-column=\"" + key + "\">", "</tr>"));
        ASSERT_EQ(table.size(), 6u);  // min, max, mean, frames measured, NaN / inf, -1
        EXPECT_EQ(table[3], std::to_string(count));
        if (count == 0) {
            EXPECT_TRUE(s["mean"].is_null());
            EXPECT_EQ(cells[column], "");
            EXPECT_EQ(table[2], "–");
            continue;
        }
        const double mean = s["mean"].get<double>();
        // The log prints values rounded to 3 to 6 decimals and exposure truncated: close, not equal.
        EXPECT_NEAR(mean, sum / static_cast<double>(count), COLUMNS[c].kind == ValueKind::Truncated ? 1.0 : 1e-3);
        EXPECT_EQ(std::strtod(cells[column].c_str(), nullptr), mean);
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", mean);
        EXPECT_EQ(table[2], text);
    }
    EXPECT_GE(partlyMeasured, 1);  // flickering, measured once a period, takes the path that matters
}

// A stream's own rate that no real video has is not used: the report stays small.
TEST_F(CliReport, StreamRateOutOfRangeIsReplacedBy25) {
    struct Case {
        std::string rate;
        std::string shown;
    };
    for (const Case& c : {Case{"1:2147483647", "4.65661e-10"}, Case{"5000:1", "5000"}}) {
        SCOPED_TRACE(c.rate);
        std::string y4m = "YUV4MPEG2 W64 H48 F" + c.rate + " Ip A1:1 C420jpeg\n";
        for (int i = 0; i < 20; i++) {
            y4m += "FRAME\n" + std::string(3072, static_cast<char>((i * 40) & 255)) + std::string(1536, '\x80');
        }
        std::ofstream(dir.file("t.y4m"), std::ios::binary) << y4m;
        const ProcessResult r = run({"-q", "--jsonl", "t.jsonl", "--report", "r.html", "t.y4m"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "lumaqc: t.y4m: the stream's frame rate " + c.shown +
                             " is outside 0.01 to 1000; 25 is used (--fps sets one)\n");
        EXPECT_EQ(nlohmann::json::parse(lines(readFile(dir.file("t.jsonl"))).front())["fps"], 25.0);
        EXPECT_LT(readFile(dir.file("r.html")).size(), 200000u);
        const ProcessResult given = run({"-q", "--fps", "30", "--jsonl", "t.jsonl", "t.y4m"});
        EXPECT_EQ(given.status, 0);
        EXPECT_EQ(given.err, "");
    }
}

}  // namespace
