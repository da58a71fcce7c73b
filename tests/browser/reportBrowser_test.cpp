// The HTML report in headless Chromium: it loads without console messages, holds one chart per column
// and the expected event rows, renders fast at 270,000 frames, and leaves screenshots in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/reportSink.h"
#include "page/htmlReport.h"
#include "report/events.h"
#include "support/frames.h"

namespace {

const std::string CHROMIUM = CHROMIUM_BIN;
const std::string ARTIFACTS = LUMAQC_ARTIFACT_DIR;

struct BrowserResult {
    ProcessResult process;
    double seconds;
};

// Runs headless Chromium on a local file with a fresh profile and no network services, logging every
// console message to standard error.
BrowserResult chromium(const TempDir& dir, const std::vector<std::string>& action, const std::string& page,
                       bool virtualTime = true) {
    std::vector<std::string> args = {"120",
                                     CHROMIUM,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + dir.file("profile"),
                                     "--enable-logging=stderr",
                                     "--v=0"};
    if (virtualTime) {
        // The page is dumped once it is idle; its clock is then virtual.
        args.push_back("--virtual-time-budget=10000");
    }
    args.insert(args.end(), action.begin(), action.end());
    args.push_back("file://" + page);
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = runProcess("/usr/bin/timeout", args, dir.path());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {r, took.count()};
}

std::vector<std::string> consoleLines(const std::string& err) {
    std::vector<std::string> out;
    const std::regex console(".*:CONSOLE[:(].*");
    size_t from = 0;
    while (from < err.size()) {
        size_t to = err.find('\n', from);
        if (to == std::string::npos) {
            to = err.size();
        }
        const std::string line = err.substr(from, to - from);
        if (std::regex_match(line, console)) {
            out.push_back(line);
        }
        from = to + 1;
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        n++;
    }
    return n;
}

// The milliseconds the page script recorded under `name`, or -1 when it recorded none.
int markMs(const std::string& dom, const std::string& name = "data-render-ms") {
    std::smatch m;
    if (!std::regex_search(dom, m, std::regex(name + "=\"([0-9]+)\""))) {
        return -1;
    }
    return std::stoi(m[1]);
}

bool isPng(const std::string& path) {
    const std::string data = fileExists(path) ? readFile(path) : "";
    return data.size() > 1000 && data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

class ReportInBrowser : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(ARTIFACTS); }
    TempDir dir;
};

TEST_F(ReportInBrowser, GeneratedClipShowsItsBlackAndFrozenSections) {
    // clipgen's 48-frame cycle: frames 18 to 21 show one picture, frame 22 is black.
    const int w = 352;
    const int h = 288;
    const std::string clip = dir.file("clip.yuv");
    ASSERT_EQ(runProcess(CLIPGEN_BIN, {clip, std::to_string(w), std::to_string(h), "48"}, dir.path()).status, 0);

    const std::string page = ARTIFACTS + "/clipgen-report.html";
    const ProcessResult run = runProcess(LUMAQC_BIN, {"--quiet", "--no-log", "--report", page, clip, "352", "288"},
                                         dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    const BrowserResult dom = chromium(dir, {"--dump-dom"}, page);
    ASSERT_EQ(dom.process.status, 0) << dom.process.err;
    EXPECT_EQ(consoleLines(dom.process.err), std::vector<std::string>{});
    const std::string& html = dom.process.out;
    EXPECT_EQ(count(html, "<figure class=\"chart\""), static_cast<size_t>(COLUMN_COUNT));
    EXPECT_EQ(count(html, "<svg viewBox"), static_cast<size_t>(COLUMN_COUNT));
    EXPECT_GE(markMs(html, "data-load-ms"), 0) << "the page script did not run";
    const std::regex eventRow(
        "<tr class=\"event\" data-detector=\"([a-z_]+)\">.*?<td class=\"n\">([0-9]+)</td><td class=\"n\">([0-9]+)</td>"
        "<td class=\"start\">([0-9:.]+)</td><td class=\"end\">([0-9:.]+)</td>");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), eventRow); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str() + " " + (*it)[2].str() + "-" + (*it)[3].str() + " " + (*it)[4].str() + "-" +
                        (*it)[5].str());
    }
    for (const char* expected : {"freeze 18-21 00:00:00.720-00:00:00.880", "blackout 22-22 00:00:00.880-00:00:00.920"}) {
        EXPECT_NE(std::find(found.begin(), found.end(), expected), found.end()) << expected;
    }

    const std::string shot = ARTIFACTS + "/clipgen-report.png";
    std::filesystem::remove(shot);
    const BrowserResult png = chromium(
        dir, {"--window-size=1040,2400", "--hide-scrollbars", "--run-all-compositor-stages-before-draw",
              "--screenshot=" + shot},
        page);
    ASSERT_EQ(png.process.status, 0) << png.process.err;
    EXPECT_TRUE(isPng(shot)) << shot;
}

// A 3-hour programme at 25 fps: every series is reduced to one bucket per pixel column.
TEST_F(ReportInBrowser, ThreeHourReportStaysSmallAndRendersFast) {
    const int n = 270000;
    std::mt19937 rng(7);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<Row> rows(n);
    std::array<double, COLUMN_COUNT> level{};
    for (int i = 0; i < n; i++) {
        Row& r = rows[static_cast<size_t>(i)];
        r.frame = i;
        for (int c = 0; c < COLUMN_COUNT; c++) {
            level[static_cast<size_t>(c)] = std::fabs(level[static_cast<size_t>(c)] + step(rng));
            r.value[static_cast<size_t>(c)] = level[static_cast<size_t>(c)];
        }
        r.value[COL_EXPOSURE] = 100 + static_cast<int>(i % 50);
        r.value[COL_BLACKOUT] = (i / 2500) % 9 == 0 ? 1 : 0;
        r.value[COL_FREEZING] = (i / 700) % 31 == 5 ? 1 : 0;
        r.value[COL_FLICKERING] = i % 8 == 7 ? level[COL_FLICKERING] : -1.0;
        if (i % 9973 == 0) {
            r.value[COL_NOISE] = 1e7;
        }
    }
    const EventOptions options = defaultEventOptions();
    const std::vector<Event> events = findEvents(rows, options);
    ReportRun run;
    run.input = "three-hours.yuv";
    run.width = 1920;
    run.height = 1080;
    const auto start = std::chrono::steady_clock::now();
    const std::string page = ARTIFACTS + "/three-hour-report.html";
    // The page takes the rows and events as the library hands them out.
    std::vector<lumaqc_row> shown(rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        shown[i].frame = rows[i].frame;
        std::copy(rows[i].value.begin(), rows[i].value.end(), shown[i].value);
    }
    std::vector<ReportEvent> listed;
    for (const Event& e : events) {
        ReportEvent r;
        r.event.detector = e.detector.c_str();
        r.event.first_frame = e.first;
        r.event.last_frame = e.last;
        r.event.peak = e.peak;
        r.confidence = e.confidence;
        listed.push_back(r);
    }
    ASSERT_TRUE(writeHtmlReport(page, run, shown, listed, reportLegend(newEventOptions().get())));
    const std::chrono::duration<double> wrote = std::chrono::steady_clock::now() - start;
    const auto size = std::filesystem::file_size(page);
    std::printf("270000 frames, %zu events: report %.2f MB written in %.2f s\n", events.size(), size / 1e6,
                wrote.count());
    EXPECT_LT(size, 5u * 1000 * 1000);

    const BrowserResult dom = chromium(dir, {"--dump-dom"}, page);
    ASSERT_EQ(dom.process.status, 0) << dom.process.err;
    EXPECT_EQ(consoleLines(dom.process.err), std::vector<std::string>{});
    EXPECT_EQ(count(dom.process.out, "<figure class=\"chart\""), static_cast<size_t>(COLUMN_COUNT));
    EXPECT_LT(dom.seconds, 60.0);

    // Real time from the start of parsing to the first frame painted after load: the best of three
    // runs, so a busy machine does not decide it.
    int best = -1;
    for (int attempt = 0; attempt < 3; attempt++) {
        std::filesystem::remove_all(dir.file("profile"));
        const BrowserResult timed = chromium(dir, {"--dump-dom"}, page, false);
        const int ms = markMs(timed.process.out);
        std::printf("rendered in %d ms, browser run %.2f s\n", ms, timed.seconds);
        if (ms >= 0 && (best < 0 || ms < best)) {
            best = ms;
        }
    }
    ASSERT_GE(best, 0) << "the page script never ran";
    // A generous bound that still catches a page whose cost grows with the frame count; on an idle
    // machine it renders in about a second.
    EXPECT_LT(best, 5000);
}

}  // namespace
