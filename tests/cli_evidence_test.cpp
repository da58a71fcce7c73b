// The extra per-frame measures in JSON Lines and each event's confidence, end to end on a generated
// clip: the same values for any number of threads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/row.h"
#include "support/cli.h"
#include "support/frames.h"

namespace {

// clipgen's 48-frame cycle at 352x288: frame 22 is black, 28 to 31 are combed.
class CliEvidence : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        ASSERT_EQ(runProcess(CLIPGEN_BIN, {"clip.yuv", "352", "288", "48"}, dir.path()).status, 0);
    }
    // Runs the clip with the given thread count and returns the parsed lines in file order. The
    // count is part of the file name, so "1" and "3" write t1.jsonl and t3.jsonl side by side. A
    // failed run is only an EXPECT because ASSERT_ macros need a function returning void.
    std::vector<nlohmann::json> jsonl(const std::string& threads) {
        const std::string name = "t" + threads + ".jsonl";
        const ProcessResult r =
            runProcess(LUMAQC_BIN, {"-q", "--no-log", "--threads", threads, "--jsonl", name, "clip.yuv", "352", "288"},
                       dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<nlohmann::json> out;
        for (const std::string& line : lines(readFile(dir.file(name)))) {
            out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }
};

TEST_F(CliEvidence, ExtraMeasuresAndConfidenceTheSameForAnyThreadCount) {
    const std::vector<nlohmann::json> all = jsonl("1");
    EXPECT_EQ(all, jsonl("3"));  // event lines included
    std::vector<nlohmann::json> one;
    for (const nlohmann::json& line : all) {
        if (line["type"] == "event") {
            const double c = line["confidence"].get<double>();
            EXPECT_GE(c, 0.0) << line.dump();
            EXPECT_LE(c, 1.0) << line.dump();
        } else {
            one.push_back(line);
        }
    }
    ASSERT_EQ(one.size(), 50u);  // run line, 48 frames, summary

    const nlohmann::json& black = one[1 + 22];
    EXPECT_DOUBLE_EQ(black["mean_luma"].get<double>(), 16.0);
    for (int f = 0; f < 48; f++) {
        const nlohmann::json& row = one[static_cast<size_t>(1 + f)];
        for (const char* name : EXTRA_NAMES) {
            ASSERT_TRUE(row.contains(name)) << name;
        }
        // null where too little moved to judge (the first frame, the frozen ones)
        const double comb = row["field_comb"].is_null() ? std::nan("") : row["field_comb"].get<double>();
        EXPECT_EQ(comb > 0.5, f >= 28 && f <= 31) << "frame " << f << " field_comb " << comb;
    }
    const nlohmann::json& events = one.back()["events"];
    ASSERT_FALSE(events.empty());
    for (const nlohmann::json& e : events) {
        const double c = e["confidence"].get<double>();
        EXPECT_GT(c, 0.0) << e.dump();
        EXPECT_LE(c, 1.0) << e.dump();
    }
}

}  // namespace
