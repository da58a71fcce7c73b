// Report rows and headers written to a memory stream and compared byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/row.h"
#include "support/frames.h"
#include "tools/definitions.h"

namespace {

// Runs a report writer against an in-memory stream and returns the exact bytes it wrote, which the
// tests compare with literal rows and headers. sampleRow supplies one row with a value for each
// format to round or pad. Two further tests cover the conversion of exposure to an integer and the
// agreement of the documented column tables with INDICATORS.
template <typename Write>
std::string capture(Write write) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    write(f);
    // Closing flushes the stream and brings buf and size up to date, so it must come before they
    // are read. The buffer then belongs to the caller, hence the free below.
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
}

// Values with more digits than are printed, so the rounding shows: 12.3456789 becomes 12.34568,
// and the noise of 5.04114 becomes 5.04 on the console but 5.0411 in the log.
Row sampleRow() {
    Row r;
    r.frame = 7;
    r.value[COL_BLOCKINESS] = 1.25;
    r.value[COL_SPATIAL_ACTIVITY] = 12.3456789;
    r.value[COL_LETTERBOX] = 0.4;
    r.value[COL_PILLARBOX] = 0.5;
    r.value[COL_BLOCK_LOSS] = 4.0;
    r.value[COL_BLUR] = 3.14159;
    r.value[COL_TEMPORAL_ACT] = 2.5;
    r.value[COL_BLACKOUT] = 1;
    r.value[COL_FREEZING] = 1;
    r.value[COL_EXPOSURE] = 127.9;
    r.value[COL_CONTRAST] = 0.25;
    r.value[COL_INTERLACE] = 1.0;
    r.value[COL_NOISE] = 5.04114;
    r.value[COL_SLICE] = 1.5;
    r.value[COL_FLICKERING] = -1.0;
    return r;
}

TEST(Report, RowsFollowTheConsoleAndLogFormats) {
    const Row r = sampleRow();
    EXPECT_EQ(capture([&](FILE* f) { writeConsoleRow(f, r); }),
              "00007 \t1.25000 \t12.34568 \t\t0.40000 \t0.50000 \t4.00000 \t3.142   \t2.50000 \t1 \t\t1 \t\t127    "
              "\t\t0.25000 \t1.00000 \t5.04     \t1.500   \t-1.00000\n");
    EXPECT_EQ(capture([&](FILE* f) { writeLogRow(f, r); }),
              "00007 \t1.25000 \t12.34568 \t0.40000 \t0.50000 \t4.00000 \t3.142 \t2.50000 \t1 \t1 \t127    "
              "\t0.25000 \t1.00000 \t5.0411   \t1.500   \t-1.00000\n");
}

TEST(Report, FrameIndexIsZeroPaddedToFiveDigitsAndNonFiniteValuesPrintAsComputed) {
    Row r;
    r.frame = 123456;
    // Being volatile, the zero is read at run time, so the divisions are really carried out and
    // not folded by the compiler.
    volatile double zero = 0.0;
    r.value[COL_LETTERBOX] = zero / zero;  // NaN from the arithmetic prints as -nan on x86-64
    r.value[COL_SLICE] = 1.0 / zero;       // +inf
    r.value[COL_EXPOSURE] = -3.99;
    const std::string row = capture([&](FILE* f) { writeLogRow(f, r); });
    // Five digits is a minimum width: a six-digit index is printed whole.
    EXPECT_EQ(row.substr(0, 8), "123456 \t");
    char nan[16];
    // The expected text is formatted from the same value, so the sign printed for the NaN agrees
    // with the row's.
    std::snprintf(nan, sizeof nan, "%-5.5f", r.value[COL_LETTERBOX]);
    EXPECT_NE(row.find(std::string("\t") + nan + " \t"), std::string::npos) << row;
    EXPECT_NE(row.find("\tinf     \t"), std::string::npos) << row;
    EXPECT_NE(row.find("\t-3     \t"), std::string::npos) << row;
}

TEST(Report, HeadersAreExact) {
    const std::string log = capture([](FILE* f) { writeLogHeader(f); });
    EXPECT_EQ(log.size(), 163u);
    EXPECT_EQ(log,
              "Frame: \tBlockiness: \tSA: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \tTA: \tBlackout: "
              "\tFreezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: \tSlice: \tFlickering:\n");
    EXPECT_EQ(capture([](FILE* f) { writeConsoleHeader(f); }),
              "Frame: \tBlockiness: \tSpatial Activity: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: "
              "\t\tTemporalAct: \tBlackout: \tFreezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: "
              "\t\tSlice: \t\tFlickering:\n");
}

TEST(Report, ExposureTruncatesTowardZero) {
    volatile double zero = 0.0;
    struct Case {
        double value;
        int32_t expected;
    };
    // Fractions are dropped on both sides of zero, even at the limits: 2147483647.9 still gives
    // 2147483647. From 2147483648.0 upwards, and for NaN, INT32_MIN is expected.
    const Case cases[] = {
        {127.9, 127},         {-0.5, 0},           {-127.9, -127},       {2147483647.9, 2147483647},
        {-2147483648.9, INT32_MIN}, {2147483648.0, INT32_MIN}, {1e300, INT32_MIN}, {zero / zero, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(truncateToInt32(c.value), c.expected);
    }
}

// The column tables of the README and of docs/columns.md list the frame index and then every
// indicator, in the order and under the console header names of the indicator list.
TEST(Report, ColumnTablesFollowTheIndicatorList) {
    const std::pair<const char*, const char*> tables[] = {{"/README.md", "## The columns"},
                                                          {"/docs/columns.md", "## The fifteen columns"}};
    for (const auto& [file, heading] : tables) {
        SCOPED_TRACE(file);
        std::istringstream text(readFile(std::string(LUMAQC_SOURCE_DIR) + file));
        std::vector<std::string> names;
        bool inSection = false;
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("## ", 0) == 0) {
                // Any other second-level heading ends the section, while a deeper one, starting
                // with ###, does not match the prefix and leaves it open.
                inSection = line == heading;
            }
            // "| 2 | Blockiness | ..." : a numbered table row; the name is the second cell.
            if (inSection && line.size() > 2 && line[0] == '|' && line[2] >= '0' && line[2] <= '9') {
                // In "| 2 | Blockiness |" the second bar is at 4, so the name starts at 6 and runs
                // 10 characters to the " |" at 16. Searching for the bar lets two-digit numbers
                // work too.
                const size_t start = line.find('|', 1) + 2;
                names.push_back(line.substr(start, line.find(" |", start) - start));
            }
        }
        // One more than the indicators, for the frame index. A wrong count stops the test here,
        // before names is indexed below.
        ASSERT_EQ(names.size(), static_cast<size_t>(COLUMN_COUNT) + 1);
        EXPECT_EQ(names[0], "Frame");
        for (int c = 0; c < COLUMN_COUNT; c++) {
            std::string header = INDICATORS[static_cast<size_t>(c)].consoleHeader;
            header = header.substr(0, header.find(':'));
            // Table numbers start at 1 and the frame index takes the first, so indicator c stands
            // in row c + 2.
            EXPECT_EQ(names[static_cast<size_t>(c) + 1], header) << "column " << c + 2;
        }
    }
}

}  // namespace
