// End-to-end run of the binary on a short clip whose temporal activity, blackout, freezing,
// contrast and flickering columns are known frame by frame.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/frames.h"

namespace {

constexpr int W = 176;
constexpr int H = 144;

// Left half 0, right half 200; optionally one pixel of the first block at 1.
std::vector<uint8_t> split(bool touched) {
    std::vector<uint8_t> f(W * H);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            f[y * W + x] = x < W / 2 ? 0 : 200;
        }
    }
    if (touched) {
        f[5 * W + 5] = 1;
    }
    return f;
}

std::vector<uint8_t> flat(uint8_t level) { return std::vector<uint8_t>(W * H, level); }

// Rows of a report: the lines after the header that start with a digit, cut into their values.
std::vector<std::vector<std::string>> rowFields(const std::string& text, bool log) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (line.empty() || line[0] < '0' || line[0] > '9') {
            continue;
        }
        std::vector<std::string> fields;
        if (log) {
            // Every value is followed by " \t", the last by the newline.
            size_t at;
            while ((at = line.find(" \t")) != std::string::npos) {
                fields.push_back(line.substr(0, at));
                line = line.substr(at + 2);
            }
            fields.push_back(line);
        } else {
            std::istringstream words(line);
            for (std::string w; words >> w;) {
                fields.push_back(w);
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

TEST(CliTemporal, ColumnsFollowTheClip) {
    TempDir dir;
    // 0-3 the same split frame, 4 one pixel changed, 5-8 flat 21 (a blackout), 9 the split again.
    const std::vector<std::vector<uint8_t>> frames = {split(false), split(false), split(false), split(false),
                                                      split(true),  flat(21),     flat(21),     flat(21),
                                                      flat(21),     split(false)};
    writeYuv(dir.file("clip.yuv"), W, H, frames);
    const ProcessResult r = runProcess(LUMAQC_BIN, {"clip.yuv", "176", "144"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    struct Expected {
        const char* temporalAct;
        const char* blackout;
        const char* freezing;
        const char* contrast;
        const char* flickering;
    };
    // Freezing: three still pairs at 25 fps raise the flag; still pairs of blackout frames do not
    // count. Flickering: every block starts changing on frame 4 or 5 and is still again on frame 6,
    // two changes each, so the 11 most active of the 396 blocks give 22 / 88 on frame 8. A uniform
    // 176x144 frame of 21 has a rounded variance below zero, so its contrast is NaN.
    const std::string nanText = printedNaN();
    const char* const nan = nanText.c_str();
    const Expected expected[] = {
        {"0.00000", "0", "0", "100.00197", "0.00000"},  {"0.00000", "0", "0", "100.00197", "-1.00000"},
        {"0.00000", "0", "0", "100.00197", "-1.00000"}, {"0.00000", "0", "1", "100.00197", "-1.00000"},
        {"0.00628", "0", "0", "100.00193", "-1.00000"}, {"127.44018", "1", "0", nan, "-1.00000"},
        {"0.00000", "1", "0", nan, "-1.00000"},      {"0.00000", "1", "0", nan, "-1.00000"},
        {"0.00000", "1", "0", nan, "0.25000"},       {"127.44018", "0", "0", "100.00197", "-1.00000"},
    };
    for (bool log : {false, true}) {
        SCOPED_TRACE(log ? "log" : "console");
        const auto rows =
            rowFields(log ? readFile(dir.file("metricsResultsCSV.csv")) : r.out.substr(r.out.find("Frame:")), log);
        ASSERT_EQ(rows.size(), 10u);
        for (size_t i = 0; i < rows.size(); i++) {
            SCOPED_TRACE(::testing::Message() << "frame " << i);
            ASSERT_EQ(rows[i].size(), 16u);
            // %-5.5f pads to five characters ("-nan "); the console row is cut on blanks.
            const auto asPrinted = [log](std::string v) {
                return log && v.size() < 5 ? v.append(5 - v.size(), ' ') : v;
            };
            EXPECT_EQ(rows[i][7], asPrinted(expected[i].temporalAct));
            EXPECT_EQ(rows[i][8], expected[i].blackout);
            EXPECT_EQ(rows[i][9], expected[i].freezing);
            EXPECT_EQ(rows[i][11], asPrinted(expected[i].contrast));
            EXPECT_EQ(rows[i][15], asPrinted(expected[i].flickering));
        }
    }
}

}  // namespace
