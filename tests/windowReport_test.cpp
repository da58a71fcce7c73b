/*
 * Checks that the window report sink keeps just the tail of a run and writes it out at the end. A
 * test calls begin with the frame rate, which with the window's seconds gives its length in
 * frames, then feeds rows and event changes in frame order. One test reads the kept rows and
 * events directly; the other calls end and looks at the file and the failure text.
 */
#include "app/windowReport.h"
#include "app/reportSink.h"
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

FrameRow rowAt(int32_t frame) {
    FrameRow r;
    r.row.frame = frame;
    return r;
}

EventChange change(EventChange::State state, const char* detector, int32_t first, int32_t last) {
    EventChange c;
    c.state = state;
    c.event.detector = detector;
    c.event.first_frame = first;
    c.event.last_frame = last;
    return c;
}

std::string describe(const std::vector<ReportEvent>& events) {
    std::string out;
    for (const ReportEvent& e : events) {
        out += std::string(e.event.detector) + " " + std::to_string(e.event.first_frame) + "-" +
               std::to_string(e.event.last_frame) + ";";
    }
    return out;
}

// A 4 s window at 10 fps keeps 40 rows; frames may skip numbers (dropped frames) and the window is
// still measured in frame numbers.
TEST(WindowReport, KeepsTheRowsAndEventsOfTheLastWindow) {
    WindowReportSink sink("/nonexistent/never-written.html", 4.0, reportLegend(newEventOptions().get()));
    RunInfo run;
    run.fps = 10.0;
    sink.begin(run);
    using S = EventChange::State;
    for (int32_t f = 0; f < 100; f++) {
        if (f == 70) {
            continue;  // a skipped frame
        }
        sink.row(rowAt(f));
        if (f == 5) {
            sink.event(change(S::Open, "blackout", 2, 5));
        } else if (f == 8) {
            sink.event(change(S::Closed, "blackout", 2, 7));  // long before the window
        } else if (f == 64) {
            sink.event(change(S::Open, "freeze", 55, 64));
        } else if (f == 66) {
            sink.event(change(S::Closed, "freeze", 55, 65));  // straddles the window's start (60)
        } else if (f == 90) {
            sink.event(change(S::Open, "blur", 88, 90));  // still open at the end
        }
    }
    // The last frame is 99, so the window covers 60 to 99; without the skipped 70 that leaves 39
    // rows. The assertion stops the test before front() and back() could touch an empty container.
    ASSERT_EQ(sink.rows().size(), 39u);
    EXPECT_EQ(sink.rows().front().frame, 60);
    EXPECT_EQ(sink.rows().back().frame, 99);
    // The blackout ended at 7 and is gone. The freeze keeps its true start of 55 and takes its end
    // from the Closed change, 65 rather than 64. The open blur runs on to the last row, 99, not
    // the 90 it was reported with.
    EXPECT_EQ(describe(sink.events()), "freeze 55-65;blur 88-99;");
}

TEST(WindowReport, WritesTheWindowWhenTheRunEndsAndReportsAFailedWrite) {
    char dir[] = "/tmp/lumaqc-window-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/r.html";
    WindowReportSink sink(path, 2.0, reportLegend(newEventOptions().get()));
    RunInfo run;
    run.fps = 25.0;
    sink.begin(run);
    // At 25 fps 2 s are 50 frames, so of 0 to 199 the file must name 150 to 199.
    for (int32_t f = 0; f < 200; f++) {
        sink.row(rowAt(f));
    }
    OutputEnding ending;
    ending.interrupted = true;
    sink.end(ending);
    EXPECT_EQ(sink.failure(), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("(frames 150 to 199)"), std::string::npos);

    // The missing subdirectory makes the write fail, and the failure text must name the path.
    WindowReportSink lost(std::string(dir) + "/missing/r.html", 2.0, reportLegend(newEventOptions().get()));
    lost.begin(run);
    lost.row(rowAt(0));
    lost.end(ending);
    EXPECT_NE(lost.failure().find("/missing/r.html: "), std::string::npos) << lost.failure();
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
