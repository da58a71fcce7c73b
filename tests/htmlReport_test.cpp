// The HTML report as text: self-contained, one chart per column, series reduced without losing spikes;
// and its file, replaced whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "page/htmlReport.h"
#include "app/reportSink.h"
#include "app/options.h"
#include "support/frames.h"

namespace {

std::vector<lumaqc_row> rampRows(int n, int32_t firstFrame = 0) {
    std::vector<lumaqc_row> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        lumaqc_row& r = rows[static_cast<size_t>(i)];
        r.frame = firstFrame + i;
        for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
            r.value[c] = 1.0 + (i % 7) * 0.25;
        }
        r.value[LUMAQC_COL_BLACKOUT] = 0;
        r.value[LUMAQC_COL_FREEZING] = 0;
        r.value[LUMAQC_COL_FLICKERING] = i % 8 == 7 ? 0.5 : -1.0;
    }
    return rows;
}

ReportEvent event(const char* detector, int32_t first, int32_t last, double peak) {
    ReportEvent e;
    e.event.detector = detector;
    e.event.first_frame = first;
    e.event.last_frame = last;
    e.event.peak = peak;
    return e;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        n++;
    }
    return n;
}

// The text between `open` (at or after `from`) and the next `close`; empty when absent. Plain
// searches: std::regex recurses once per character and overflows the stack on long paths.
std::string between(const std::string& text, const std::string& open, const std::string& close, size_t from = 0) {
    const size_t at = text.find(open, from);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + open.size();
    return text.substr(start, text.find(close, start) - start);
}

// The `d` attribute of the series path of one column's chart.
std::string seriesPath(const std::string& html, const char* column) {
    const std::string figure = between(html, std::string("<figure class=\"chart\" data-column=\"") + column + "\"",
                                       "</figure>");
    EXPECT_FALSE(figure.empty()) << column;
    return between(figure, "class=\"series\" d=\"", "\"");
}

// (x, y) pairs of a path of M/L commands.
std::vector<std::pair<double, double>> points(const std::string& d) {
    std::vector<std::pair<double, double>> out;
    const char* p = d.c_str();
    while (*p == 'M' || *p == 'L') {
        char* end = nullptr;
        const double x = std::strtod(p + 1, &end);
        const double y = std::strtod(end, &end);
        out.emplace_back(x, y);
        p = end;
    }
    return out;
}

ReportRun sampleRun() {
    ReportRun run;
    run.input = "clip <1>.yuv";
    run.width = 352;
    run.height = 288;
    run.fps = 25.0;
    run.end = LUMAQC_END_END_OF_INPUT;
    return run;
}

TEST(HtmlReport, SelfContainedWithTheRunOneChartPerColumnAndTheEvents) {
    const std::vector<lumaqc_row> rows = rampRows(100, 1000);
    const std::vector<ReportEvent> events = {event("blackout", 1010, 1014, std::nan("")), event("freeze", 1050, 1053, 0.2)};
    const std::string html = renderHtmlReport(sampleRun(), rows, events, reportLegend(newEventOptions().get()));

    for (const char* outside : {"http:", "https:", "src=", "<link", "url(", "@import"}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    EXPECT_NE(html.find("clip &lt;1&gt;.yuv"), std::string::npos);
    EXPECT_EQ(html.find("clip <1>"), std::string::npos);
    EXPECT_NE(html.find("<dd id=\"frames\">100 (frames 1000 to 1099)</dd>"), std::string::npos);
    EXPECT_NE(html.find("00:00:04.000 (4 s)"), std::string::npos);
    EXPECT_NE(html.find("<dd id=\"ending\">the input ended</dd>"), std::string::npos);

    EXPECT_EQ(count(html, "<figure class=\"chart\""), static_cast<size_t>(LUMAQC_COLUMN_COUNT));
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        EXPECT_NE(html.find(std::string("data-column=\"") + lumaqc_column_name(c) + "\""), std::string::npos) << c;
    }
    EXPECT_EQ(count(html, "<use href=\"#shading\"/>"), static_cast<size_t>(LUMAQC_COLUMN_COUNT));
    EXPECT_EQ(count(html, "<tr class=\"event\""), 2u);
    // Start at the first frame, end at the end of the last frame.
    EXPECT_NE(html.find("<td class=\"start\">00:00:40.400</td><td class=\"end\">00:00:40.600</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td class=\"start\">00:00:42.000</td><td class=\"end\">00:00:42.160</td>"),
              std::string::npos);
}

TEST(HtmlReport, SummaryCountsNonFiniteAndUnmeasuredApartFromMinMaxMean) {
    std::vector<lumaqc_row> rows = rampRows(4);
    const double values[] = {2.0, -1.0, std::numeric_limits<double>::infinity(), 4.0};
    for (size_t i = 0; i < 4; i++) {
        rows[i].value[LUMAQC_COL_BLOCK_LOSS] = values[i];
    }
    rows[1].value[LUMAQC_COL_NOISE] = std::nan("");
    const std::string html = renderHtmlReport(sampleRun(), rows, {}, reportLegend(newEventOptions().get()));
    const std::string row = between(html, "<tr data-column=\"block_loss\">", "</tr>");
    EXPECT_NE(row.find("<td class=\"n\">2</td><td class=\"n\">4</td><td class=\"n\">3</td><td class=\"n\">2</td>"
                       "<td class=\"n\">1</td><td class=\"n\">1</td>"),
              std::string::npos)
        << row;
    EXPECT_NE(between(html, "<tr data-column=\"noise\">", "</tr>").find("<td class=\"n\">1</td><td class=\"n\">0</td>"), std::string::npos);
    // Flickering: -1 between its measurements.
    EXPECT_NE(between(html, "<tr data-column=\"flickering\">", "</tr>").find("<td class=\"n\">0</td><td class=\"n\">4</td>"), std::string::npos);
}

TEST(HtmlReport, LongSeriesKeepTheirSpikesInOneBucketPerPixelColumn) {
    const int n = 100000;
    std::vector<lumaqc_row> rows = rampRows(n);
    rows[54321].value[LUMAQC_COL_NOISE] = 1e6;   // one high spike
    rows[12345].value[LUMAQC_COL_BLUR] = -50.0;  // one low spike
    rows[n - 1].value[LUMAQC_COL_CONTRAST] = 30.0;  // a high spike on the last row, in the last bucket
    const std::string html = renderHtmlReport(sampleRun(), rows, {}, reportLegend(newEventOptions().get()));

    for (const char* column : {"noise", "blur", "contrast"}) {
        SCOPED_TRACE(column);
        const auto pts = points(seriesPath(html, column));
        ASSERT_FALSE(pts.empty());
        EXPECT_LE(pts.size(), 2u * REPORT_PLOT_WIDTH);
        double top = 1e9;
        double bottom = -1e9;
        for (const auto& [x, y] : pts) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        // The extremes sit at the padded edges of the plot, 5% of its height inside the frame.
        EXPECT_NEAR(top, 8.0 + 110.0 * 0.05 / 1.1, 0.06);
        EXPECT_NEAR(bottom, 8.0 + 110.0 - 110.0 * 0.05 / 1.1, 0.06);
    }
    // A million next to values near 1: the noise chart switches to a log scale, blur stays linear.
    const size_t noise = html.find("<figure class=\"chart\" data-column=\"noise\"");
    EXPECT_LT(html.find("symmetric log scale", noise), html.find("</figcaption>", noise));
    EXPECT_EQ(count(html, "symmetric log scale"), 1u);
}

TEST(HtmlReport, ChartsOfUnmeasuredColumnsSaySoAndFileWritesReportErrors) {
    std::vector<lumaqc_row> rows = rampRows(10);
    for (lumaqc_row& r : rows) {
        r.value[LUMAQC_COL_BLOCK_LOSS] = -1.0;
    }
    const std::string html = renderHtmlReport(sampleRun(), rows, {}, reportLegend(newEventOptions().get()));
    EXPECT_EQ(seriesPath(html, "block_loss"), "");
    EXPECT_EQ(count(html, "not measured on any frame"), 1u);

    errno = 0;
    EXPECT_FALSE(writeHtmlReport("/nonexistent-dir/report.html", sampleRun(), rows, {}, reportLegend(newEventOptions().get())));
    EXPECT_EQ(errno, ENOENT);
}

TEST(HtmlReport, TimeAxisTicksStayFewWhateverTheSpan) {
    // Two rows two billion frames apart, and a rate so low that twenty frames span 1,300 years.
    std::vector<lumaqc_row> apart = rampRows(2);
    apart[1].frame = 2000000000;
    ReportRun slow = sampleRun();
    slow.fps = 4.656612873077393e-10;
    for (const auto& [rows, run] : {std::pair{apart, sampleRun()}, std::pair{rampRows(20), slow}}) {
        const std::string html = renderHtmlReport(run, rows, {}, reportLegend(newEventOptions().get()));
        const size_t axes = static_cast<size_t>(LUMAQC_COLUMN_COUNT) + 1;  // every chart and the event lanes
        EXPECT_GE(count(html, "<text class=\"xt\""), axes);
        EXPECT_LE(count(html, "<text class=\"xt\""), axes * 12);
        EXPECT_LT(html.size(), 200000u);
    }
}

// Names in a folder, sorted.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReportSink, ReplacesTheReportWholeOrLeavesThePreviousOne) {
    TempDir dir;
    const std::string path = dir.file("r.html");
    OutputEnding complete;
    OutputEnding interrupted;
    interrupted.interrupted = true;
    interrupted.signal = 1;
    struct Case {
        const char* name;
        const OutputEnding& ending;
        bool stop;  // a signal came once the rows were done
        bool written;
    };
    for (const Case& c : {Case{"complete", complete, false, true}, Case{"signal while drawing", complete, true, false},
                          Case{"run stopped before", interrupted, true, true}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(path) << "previous report\n";
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        RowStore store(reportLegend(newEventOptions().get()));
        store.begin(RunInfo{});
        for (const lumaqc_row& r : rampRows(30)) {
            store.row(FrameRow{r, {}});
        }
        const std::atomic<bool> stop{c.stop};
        {
            ReplacedFile file = openReplacedFile(path, nullptr);
            ASSERT_NE(file.file, nullptr) << file.problem;
            ReportSink sink(file, path, store, &stop);
            EXPECT_EQ(listing(dir.path()).size(), 2u);  // the report and the file being written
            EXPECT_EQ(readFile(path), "previous report\n");
            sink.end(c.ending);
            EXPECT_EQ(sink.abandoned(), !c.written);
            EXPECT_EQ(sink.failure(), "");
        }
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"r.html"});
        const std::string text = readFile(path);
        if (c.written) {
            EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
            EXPECT_EQ(text.substr(text.size() - 15), "</body></html>\n");
        } else {
            EXPECT_EQ(text, "previous report\n");
        }
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    // A sink never ended (the run was refused or ran out of memory) leaves no file behind.
    std::filesystem::remove(path);
    {
        RowStore store(reportLegend(newEventOptions().get()));
        ReportSink sink(openReplacedFile(path, nullptr), path, store, nullptr);
    }
    EXPECT_TRUE(listing(dir.path()).empty());
}

}  // namespace
