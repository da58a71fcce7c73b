// Event lines in a file run's JSON Lines: each event told open right after the row that made it
// certain and closed right after the row that ended it (or at the end), the closed ones exactly the
// summary's events, and a run cut short by a count closing what it left open.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/frames.h"

namespace {

using nlohmann::json;

const std::string BIN = LUMAQC_BIN;

std::vector<json> parseLines(const std::string& text) {
    std::vector<json> out;
    for (const std::string& line : lines(text)) {
        out.push_back(json::parse(line));
    }
    return out;
}

// Checks the order of every event line against the rows and returns the closed events as
// "detector first-last".
std::vector<std::string> checkEventLines(const std::vector<json>& objects) {
    std::vector<std::string> closed;
    std::set<std::string> open;
    int lastRow = -1;
    for (const json& o : objects) {
        if (o["type"] == "frame") {
            lastRow = o["frame"].get<int>();
            continue;
        }
        if (o["type"] != "event") {
            continue;
        }
        const std::string key = o["detector"].get<std::string>() + " " + std::to_string(o["first_frame"].get<int>());
        EXPECT_FALSE(o.contains("stream_time")) << "live members in a file run";
        if (o["state"] == "open") {
            EXPECT_TRUE(open.insert(key).second) << key << " opened twice";
            // Certain from the row just written: the interval so far ends there.
            EXPECT_EQ(o["last_frame"].get<int>(), lastRow) << key;
        } else {
            EXPECT_EQ(o["state"], "closed");
            EXPECT_EQ(open.erase(key), 1u) << key << " closed before it opened";
            EXPECT_LE(o["last_frame"].get<int>(), lastRow) << key;
            closed.push_back(key + "-" + std::to_string(o["last_frame"].get<int>()));
        }
    }
    EXPECT_TRUE(open.empty()) << "events never closed: " << open.size();
    return closed;
}

std::multiset<std::string> summaryEvents(const json& summary) {
    std::multiset<std::string> out;
    for (const json& e : summary["events"]) {
        out.insert(e["detector"].get<std::string>() + " " + std::to_string(e["first_frame"].get<int>()) + "-" +
                   std::to_string(e["last_frame"].get<int>()));
    }
    return out;
}

class CliEventLines : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        // clipgen's 48-frame cycle: a frozen picture, a black frame, combed frames.
        ASSERT_EQ(runProcess(CLIPGEN_BIN, {"clip.yuv", "352", "288", "96"}, dir.path()).status, 0);
    }
};

TEST_F(CliEventLines, OpenAndCloseInFrameOrderAndMatchTheSummary) {
    struct Case {
        std::vector<std::string> args;
        const char* what;
    };
    // Whole clip; cut short by a count in the middle of events; a threshold run of one frame.
    for (const Case& c : {Case{{"clip.yuv", "352", "288"}, "whole"},
                          Case{{"clip.yuv", "352", "288", "25", "21", "0"}, "count"},
                          Case{{"--event-frames", "1", "--freeze-frames", "3", "clip.yuv", "352", "288"}, "settings"}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-q", "--no-log", "--jsonl", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runProcess(BIN, args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<json> objects = parseLines(r.out);
        ASSERT_GE(objects.size(), 2u);
        ASSERT_EQ(objects.back()["type"], "summary");
        const std::vector<std::string> closed = checkEventLines(objects);
        EXPECT_FALSE(closed.empty());
        EXPECT_EQ(std::multiset<std::string>(closed.begin(), closed.end()), summaryEvents(objects.back()));
    }
}

}  // namespace
