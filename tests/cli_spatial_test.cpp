// The built binary on clips with letterbox bars, a pillar band and combed rows: the Blockiness,
// Spatial Activity, Letterbox, Pillarbox, Exposure(bri) and Interlace columns of both reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "indicators/blockiness.h"
#include "indicators/exposure.h"
#include "indicators/spatialActivity.h"
#include "support/frames.h"

namespace {

const std::string BIN = LUMAQC_BIN;

enum Column { FRAME = 0, BLOCKINESS = 1, SA = 2, LETTERBOX = 3, PILLARBOX = 4, EXPOSURE = 10, INTERLACE = 12 };

std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

// Rows after the header line, each split into its sixteen values (padding removed).
std::vector<std::vector<std::string>> table(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    bool header = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Frame: ", 0) == 0) {
            header = true;
            continue;
        }
        if (!header || line.empty() || line[0] < '0' || line[0] > '9') {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            if (!trimRight(cell).empty()) {
                fields.push_back(trimRight(cell));
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

std::string fixed5(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5f", v);
    return buf;
}

// 64x48: rows 0-5 flat at 16 and rows 42-47 flat at 235 (six bar pairs of 24); between them
// rows alternate 180 / 50 plus a ramp that starts after four equal columns (three pillar
// columns of 32). Block rows 8 to 36 comb fully: 8 x 16 of 12 x 16 blocks.
uint8_t barsAndComb(uint64_t x, uint64_t y) {
    if (y < 6) {
        return 16;
    }
    if (y >= 42) {
        return 235;
    }
    return static_cast<uint8_t>((y % 2 ? 50 : 180) + (x < 4 ? 0 : x % 16));
}

TEST(CliSpatial, BarsAndCombedRowsReachBothReports) {
    TempDir dir;
    const int w = 64;
    const int h = 48;
    OwnedImage bars(w, h);
    fillWith(bars.get(), barsAndComb);
    std::vector<uint8_t> flat(static_cast<size_t>(w) * h, 100);
    writeYuv(dir.file("clip.yuv"), w, h,
             {std::vector<uint8_t>(bars.get()->data, bars.get()->data + static_cast<size_t>(w) * h), flat});

    // The columns without a closed form for this frame, from the entries themselves.
    const std::string barsBlockiness = fixed5(blockiness(bars.get()));
    const std::string barsActivity = fixed5(spatialActivity(bars.get()));
    const std::string barsExposure = std::to_string(static_cast<int32_t>(exposure(bars.get())));
    ASSERT_NE(barsBlockiness, "1.00000");
    ASSERT_NE(barsActivity, "0.00000");

    const ProcessResult r = runProcess(BIN, {"clip.yuv", "64", "48"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = readFile(dir.file("metricsResultsCSV.csv"));
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{{"console", r.out}, {"log", log}}) {
        SCOPED_TRACE(name);
        const auto rows = table(text);
        ASSERT_EQ(rows.size(), 2u) << text;
        for (const auto& row : rows) {
            ASSERT_EQ(row.size(), 16u) << text;
        }
        const auto& b = rows[0];
        EXPECT_EQ(b[FRAME], "00000");
        EXPECT_EQ(b[BLOCKINESS], barsBlockiness);
        EXPECT_EQ(b[SA], barsActivity);
        EXPECT_EQ(b[LETTERBOX], "0.25000");  // 6 / 24
        EXPECT_EQ(b[PILLARBOX], "0.09375");  // 3 / 32
        EXPECT_EQ(b[EXPOSURE], barsExposure);
        EXPECT_EQ(b[INTERLACE], "0.66667");  // 128 / 192

        const auto& f = rows[1];
        EXPECT_EQ(f[FRAME], "00001");
        EXPECT_EQ(f[BLOCKINESS], "1.00000");
        EXPECT_EQ(f[SA], "0.00000");
        EXPECT_EQ(f[LETTERBOX], "1.00000");
        EXPECT_EQ(f[PILLARBOX], "1.00000");
        EXPECT_EQ(f[EXPOSURE], "100");
        EXPECT_EQ(f[INTERLACE], "0.00000");
    }
}

TEST(CliSpatial, OneRowFramePrintsNanForLetterboxAndInterlace) {
    TempDir dir;
    writeYuv(dir.file("row.yuv"), 3, 1, {{10, 20, 30}});
    const ProcessResult r = runProcess(BIN, {"row.yuv", "3", "1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = readFile(dir.file("metricsResultsCSV.csv"));
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{{"console", r.out}, {"log", log}}) {
        SCOPED_TRACE(name);
        const auto rows = table(text);
        ASSERT_EQ(rows.size(), 1u) << text;
        ASSERT_EQ(rows[0].size(), 16u) << text;
        const auto& row = rows[0];
        EXPECT_EQ(row[BLOCKINESS], "1.00000");  // no block edge: 0 / 0 becomes 1
        EXPECT_EQ(row[SA], "0.00000");
        EXPECT_EQ(row[LETTERBOX], printedNaN());  // no row pair: 0 / 0
        EXPECT_EQ(row[PILLARBOX], "1.00000");   // one column pair, no row to compare
        EXPECT_EQ(row[EXPOSURE], "127");        // no block: 127.5
        EXPECT_EQ(row[INTERLACE], printedNaN());  // no whole 4x4 block: 0 / 0
    }
}

}  // namespace
