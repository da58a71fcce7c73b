#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/definitions.h"

namespace {

volatile double zero = 0.0;

// A line of values from (count, value) pieces.
std::vector<int32_t> line(const std::vector<std::pair<int, int32_t>>& pieces) {
    std::vector<int32_t> out;
    for (auto [count, value] : pieces) {
        out.insert(out.end(), static_cast<size_t>(count), value);
    }
    return out;
}

// One line of elements cut into blocks of `block` elements; the grid has expected.size() blocks,
// and elements beyond them are outside the grid.
struct RunCase {
    const char* name;
    std::vector<int32_t> values;
    uint64_t block;
    int32_t L;
    double threshold;
    std::vector<int32_t> expected;
};

// 9 is above the threshold 5.0, 5 is equal to it, 0 below.
std::vector<RunCase> runCases() {
    return {
        {"run of 30 counts once", line({{30, 9}, {2, 0}}), 32, 12, 5.0, {1}},
        {"run of 12 counts", line({{12, 9}, {20, 0}}), 32, 12, 5.0, {1}},
        {"run of 11 does not", line({{11, 9}, {21, 0}}), 32, 12, 5.0, {0}},
        {"run reaching the block's end", line({{20, 0}, {12, 9}}), 32, 12, 5.0, {1}},
        {"two runs of 12 split by one at the threshold", line({{12, 9}, {1, 5}, {12, 9}, {7, 0}}), 32, 12, 5.0, {2}},
        {"an element equal to the threshold ends a run", line({{6, 9}, {1, 5}, {6, 9}, {19, 0}}), 32, 12, 5.0, {0}},
        {"L = 1 counts every run", line({{3, 9}, {1, 0}, {1, 9}, {2, 0}, {20, 9}, {5, 0}}), 32, 1, 5.0, {3}},
        {"L = 0 counts nothing", line({{30, 9}, {2, 0}}), 32, 0, 5.0, {0}},
        {"L < 0 counts nothing", line({{30, 9}, {2, 0}}), 32, -3, 5.0, {0}},
        {"NaN threshold counts nothing", line({{30, 9}, {2, 0}}), 32, 12, 0.0 / zero, {0}},
        {"negative elements above a negative threshold", line({{12, -3}, {4, -4}}), 16, 12, -4.0, {1}},
        {"8 | 12 across a block edge", line({{12, 0}, {8, 9}, {12, 9}, {8, 0}}), 20, 12, 5.0, {0, 1}},
        {"6 | 6 across a block edge", line({{6, 0}, {6, 9}, {6, 9}, {6, 0}}), 12, 12, 5.0, {0, 0}},
        {"one run per block in three blocks", line({{16, 9}, {3, 0}, {13, 9}, {4, 0}, {12, 9}}), 16, 12, 5.0,
         {1, 1, 1}},
        {"elements beyond the grid are not read", line({{16, 0}, {16, 9}}), 16, 12, 5.0, {0}},
        // Thresholds between integers and at the ends of the 32-bit range, where a comparison of
        // integers must still agree with the comparison of doubles.
        {"5 is above 4.5", line({{12, 5}, {4, 4}}), 16, 12, 4.5, {1}},
        {"4 is not above 4.5", line({{12, 4}, {4, 5}}), 16, 12, 4.5, {0}},
        {"-4 is above -4.5", line({{12, -4}, {4, -5}}), 16, 12, -4.5, {1}},
        {"5 is not above the double just above 5", line({{12, 5}}), 12, 12, std::nextafter(5.0, 6.0), {0}},
        {"5 is above the double just below 5", line({{12, 5}}), 12, 12, std::nextafter(5.0, 4.0), {1}},
        {"infinity is never exceeded", line({{12, INT32_MAX}}), 12, 12, 1.0 / zero, {0}},
        {"minus infinity always is", line({{12, INT32_MIN}}), 12, 12, -1.0 / zero, {1}},
        {"2^31 is not exceeded", line({{12, INT32_MAX}}), 12, 12, 2147483648.0, {0}},
        {"the largest element exceeds 2^31 - 1.5", line({{12, INT32_MAX}}), 12, 12, 2147483646.5, {1}},
        {"the smallest element does not exceed -2^31", line({{12, INT32_MIN}}), 12, 12, -2147483648.0, {0}},
        {"the smallest element exceeds -2^31 - 0.5", line({{12, INT32_MIN}}), 12, 12, -2147483648.5, {1}},
        {"every element exceeds -1e300", line({{12, INT32_MIN}}), 12, 12, -1e300, {1}},
    };
}

TEST(Runs, CountSeqsHAlongOneRow) {
    for (const auto& c : runCases()) {
        SCOPED_TRACE(c.name);
        const uint64_t n = c.values.size();
        Image32 src = callocImage32(n, 1);
        for (uint64_t i = 0; i < n; i++) {
            src.data[i] = c.values[i];
        }
        Image32 counts = callocImage32(c.expected.size(), 1);
        EXPECT_EQ(countSeqsH(&src, &counts, c.block, 1, c.L, c.threshold), 0);
        for (size_t b = 0; b < c.expected.size(); b++) {
            EXPECT_EQ(counts.data[b], c.expected[b]) << "block " << b;
        }
        freeImage32(&src);
        freeImage32(&counts);
    }
}

TEST(Runs, CountSeqsVDownOneColumn) {
    // The same lines run down column 3 of a source 4 columns wide, cut into two block columns of
    // width 2: only block column 1 sees runs, from its second counter. The other columns hold -1000,
    // below every threshold but the lowest few, whose cases the row test covers.
    for (const auto& c : runCases()) {
        if (!(c.threshold >= -1000.0) && c.threshold == c.threshold) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const uint64_t n = c.values.size();
        Image32 src = callocImage32(4, n);
        for (uint64_t i = 0; i < n; i++) {
            for (uint64_t x = 0; x < 3; x++) {
                src.data[i * 4 + x] = -1000;
            }
            src.data[i * 4 + 3] = c.values[i];
        }
        Image32 counts = callocImage32(2, c.expected.size());
        Image32 counters = callocImage32(4, 1);
        EXPECT_EQ(countSeqsV(&src, &counts, &counters, 2, c.block, c.L, c.threshold), 0);
        for (size_t b = 0; b < c.expected.size(); b++) {
            EXPECT_EQ(counts.data[b * 2], 0) << "block row " << b;
            EXPECT_EQ(counts.data[b * 2 + 1], c.expected[b]) << "block row " << b;
        }
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(counters.data[i], 0) << "counter " << i;
        }
        freeImage32(&src);
        freeImage32(&counts);
        freeImage32(&counters);
    }
}

TEST(Runs, EveryLineOfABlockCountsAndCellsAreAddedTo) {
    // 40 x 3 source, blocks of 20 x 2: rows 0 and 1 form the grid row, row 2 lies outside it.
    Image32 src = callocImage32(40, 3);
    for (uint64_t x = 0; x < 40; x++) {
        src.data[x] = x < 14 ? 9 : 0;                    // row 0: one run in block 0
        src.data[40 + x] = (x >= 20 && x < 34) ? 9 : 0;  // row 1: one run in block 1
        src.data[80 + x] = 9;                            // row 2: outside the grid
    }
    Image32 counts = callocImage32(2, 1);
    counts.data[0] = 5;
    counts.data[1] = -2;
    countSeqsH(&src, &counts, 20, 2, 12, 5.0);
    EXPECT_EQ(counts.data[0], 6);
    EXPECT_EQ(counts.data[1], -1);
    freeImage32(&counts);
    freeImage32(&src);

    // Down the columns: a 256-row column above the threshold adds 1; a column of 40 rows and block
    // height 16 counts in block rows 0 and 1, not in the partial rows 32 to 39.
    Image32 tall = callocImage32(3, 256);
    for (uint64_t y = 0; y < 256; y++) {
        tall.data[y * 3 + 1] = 9;
    }
    Image32 one = callocImage32(1, 1);
    Image32 counters = callocImage32(3, 1);
    countSeqsV(&tall, &one, &counters, 3, 256, 12, 5.0);
    EXPECT_EQ(one.data[0], 1);
    freeImage32(&one);
    freeImage32(&tall);
    Image32 mid = callocImage32(3, 40);
    for (uint64_t y = 0; y < 40; y++) {
        for (uint64_t x = 0; x < 3; x++) {
            mid.data[y * 3 + x] = 9;
        }
    }
    Image32 rows = callocImage32(1, 2);
    countSeqsV(&mid, &rows, &counters, 3, 16, 12, 5.0);
    EXPECT_EQ(rows.data[0], 3);
    EXPECT_EQ(rows.data[1], 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(counters.data[i], 0);
    }
    freeImage32(&rows);
    freeImage32(&mid);
    freeImage32(&counters);
}

}  // namespace
