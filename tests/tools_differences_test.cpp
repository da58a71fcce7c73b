/*
 * Checks the difference operators gradient, roberts and robertsSkip against values worked out by
 * hand or against one another. A source image is filled, an operator writes one X and one Y plane,
 * and the planes are then compared element by element. Most tests hold the planes in Dests, which
 * fills them with 7777 first, so a border zero counts only if the operator really stored it. The
 * coarse-grid test takes roberts as its reference, so it relies on the tests that pin roberts
 * down. The death test covers destinations of the wrong size for gradient and roberts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/frames.h"
#include "tools/definitions.h"

namespace {

using DiffOp = std::function<void(const Image*, Image32*, Image32*)>;

struct NamedOp {
    const char* name;
    DiffOp op;
};

// The order matters: the two-by-two test uses the index in this list to pick the row of its
// expected table. The lambda fixes both steps at 1 so that robertsSkip fits the three-argument
// DiffOp signature.
const std::vector<NamedOp> OPS = {
    {"gradient", gradient},
    {"roberts", roberts},
    {"robertsSkip 1,1", [](const Image* s, Image32* x, Image32* y) { robertsSkip(s, x, y, 1, 1); }},
};

// Destination pair filled with a sentinel, so an element left unwritten shows.
struct Dests {
    Image32 x;
    Image32 y;
    // The fill replaces the zeros from callocImage32 on purpose. With zeroed planes, an operator
    // that skipped its border would pass the checks for 0.
    Dests(uint64_t w, uint64_t h) : x(callocImage32(w, h)), y(callocImage32(w, h)) {
        for (uint64_t i = 0; i < w * h; i++) {
            x.data[i] = 7777;
            y.data[i] = 7777;
        }
    }
    ~Dests() {
        freeImage32(&x);
        freeImage32(&y);
    }
    // Planes are stored row by row, so the element index is row times the plane's own width plus
    // the column.
    int32_t X(uint64_t col, uint64_t row) const { return x.data[row * x.w + col]; }
    int32_t Y(uint64_t col, uint64_t row) const { return y.data[row * y.w + col]; }
};

TEST(Differences, TwoByTwoSourceDiffersOnlyInTheLowerRightElement) {
    // a b
    // c d
    struct Case {
        uint8_t a, b, c, d;
    };
    // For 10, 20, 30, 45 gradient gives X = 45 - 30 = 15 and Y = 45 - 20 = 25, while roberts gives
    // X = 10 - 45 = -35 and Y = 20 - 30 = -10. The bytes are promoted to int before subtracting,
    // so negative differences survive.
    const Case cases[] = {{10, 20, 30, 45}, {0, 255, 255, 0}, {255, 0, 0, 255}, {200, 1, 77, 3}};
    for (const auto& k : cases) {
        OwnedImage src(2, 2);
        src.at(0, 0) = k.a;
        src.at(1, 0) = k.b;
        src.at(0, 1) = k.c;
        src.at(1, 1) = k.d;
        // Expected lower-right X and Y per operator.
        const int32_t expected[3][2] = {
            {k.d - k.c, k.d - k.b},  // gradient: left and upper differences
            {k.a - k.d, k.b - k.c},  // roberts: upper-left minus sample, upper minus left
            {k.a - k.d, k.b - k.c},  // robertsSkip with unit steps matches roberts
        };
        for (size_t o = 0; o < OPS.size(); o++) {
            SCOPED_TRACE(::testing::Message() << OPS[o].name << " a=" << int(k.a) << " b=" << int(k.b)
                                              << " c=" << int(k.c) << " d=" << int(k.d));
            // A new pair for each operator keeps results of the previous one from passing as its
            // own.
            Dests d(2, 2);
            OPS[o].op(src.get(), &d.x, &d.y);
            EXPECT_EQ(d.X(0, 0), 0);
            EXPECT_EQ(d.X(1, 0), 0);
            EXPECT_EQ(d.X(0, 1), 0);
            EXPECT_EQ(d.Y(0, 0), 0);
            EXPECT_EQ(d.Y(1, 0), 0);
            EXPECT_EQ(d.Y(0, 1), 0);
            EXPECT_EQ(d.X(1, 1), expected[o][0]);
            EXPECT_EQ(d.Y(1, 1), expected[o][1]);
        }
    }
}

TEST(Differences, ConstantAndSingleLineSourcesGiveZeroEverywhere) {
    struct Case {
        const char* name;
        uint64_t w, h;
        bool random;
    };
    // One row or one column has no sample with both a left and an upper neighbour, so even random
    // content must give zeros. The 9x5 case does have such samples, and there the differences
    // cancel because the content is constant.
    const Case cases[] = {{"constant 9x5", 9, 5, false}, {"one row", 9, 1, true}, {"one column", 1, 9, true},
                          {"1x1", 1, 1, true}};
    for (const auto& c : cases) {
        OwnedImage src(c.w, c.h);
        if (c.random) {
            fillRandom(src.get(), 5);
        } else {
            fillFlat(src.get(), 173);
        }
        for (const auto& op : OPS) {
            SCOPED_TRACE(::testing::Message() << c.name << " " << op.name);
            Dests d(c.w, c.h);
            op.op(src.get(), &d.x, &d.y);
            for (uint64_t i = 0; i < c.w * c.h; i++) {
                EXPECT_EQ(d.x.data[i], 0) << "element " << i;
                EXPECT_EQ(d.y.data[i], 0) << "element " << i;
            }
        }
    }
}

TEST(Differences, NonSquarePlaneKeepsRowsAndColumnsApart) {
    // p = x + 10y on 7x4: steps of 1 along a row and 10 down a column.
    OwnedImage src(7, 4);
    // The largest value is 6 + 30 = 36, so the cast to a byte loses nothing. Different steps along
    // the two axes make a swapped X and Y, or a wrong row width, show up.
    fillWith(src.get(), [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(x + 10 * y); });
    Dests g(7, 4);
    gradient(src.get(), &g.x, &g.y);
    Dests r(7, 4);
    roberts(src.get(), &r.x, &r.y);
    // Row 0 and column 0 are left out because they hold the border zeros, not differences.
    for (uint64_t y = 1; y < 4; y++) {
        for (uint64_t x = 1; x < 7; x++) {
            SCOPED_TRACE(::testing::Message() << "x=" << x << " y=" << y);
            EXPECT_EQ(g.X(x, y), 1);
            EXPECT_EQ(g.Y(x, y), 10);
            EXPECT_EQ(r.X(x, y), -11);  // (x - 1 + 10(y - 1)) - (x + 10y)
            EXPECT_EQ(r.Y(x, y), -9);   // (x + 10(y - 1)) - (x - 1 + 10y)
        }
    }
}

TEST(Differences, RobertsSkipSamplesTheRobertsCrossOnACoarseGrid) {
    struct Case {
        uint64_t w, h;
        int32_t stepX, stepY;
    };
    // Source sizes that are not multiples of the steps leave unsampled rows and columns.
    const Case cases[] = {{37, 23, 1, 1}, {37, 70, 1, 16}, {70, 37, 16, 1}, {41, 29, 3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " steps " << c.stepX << "," << c.stepY);
        OwnedImage src(c.w, c.h);
        fillRandom(src.get(), static_cast<uint32_t>(c.w * 100 + c.h));
        Dests full(c.w, c.h);
        roberts(src.get(), &full.x, &full.y);
        // Counts the multiples of the step that lie inside the source. Width 37 with step 16 gives
        // 36 / 16 + 1 = 3, for columns 0, 16 and 32; width 41 with step 3 gives 14, the last being
        // column 39.
        const uint64_t dw = (c.w - 1) / static_cast<uint64_t>(c.stepX) + 1;
        const uint64_t dh = (c.h - 1) / static_cast<uint64_t>(c.stepY) + 1;
        Dests coarse(dw, dh);
        robertsSkip(src.get(), &coarse.x, &coarse.y, c.stepX, c.stepY);
        for (uint64_t y = 0; y < dh; y++) {
            for (uint64_t x = 0; x < dw; x++) {
                const bool border = x == 0 || y == 0;
                // The coarse element equals the full-resolution one at the scaled position, so the
                // neighbours used are the directly adjacent source pixels, not the previous grid
                // samples.
                EXPECT_EQ(coarse.X(x, y), border ? 0 : full.X(x * c.stepX, y * c.stepY)) << x << "," << y;
                EXPECT_EQ(coarse.Y(x, y), border ? 0 : full.Y(x * c.stepX, y * c.stepY)) << x << "," << y;
            }
        }
    }
}

TEST(Differences, RobertsSkipFindsAStepEdgeOnTheBlockBoundary) {
    // Columns 0 to 15 at 0, the rest at 255; one destination column per 16 source columns.
    OwnedImage src(48, 6);
    fillWith(src.get(), [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x < 16 ? 0 : 255); });
    Dests d(3, 6);
    robertsSkip(src.get(), &d.x, &d.y, 16, 1);
    for (uint64_t y = 0; y < 6; y++) {
        for (uint64_t x = 0; x < 3; x++) {
            // Destination column 1 samples source column 16, the first at 255, with column 15 at 0
            // to its left. X is 0 - 255 = -255 and Y is 255 - 0 = 255. Column 2 samples column 32,
            // where all the pixels involved are 255, so both are 0.
            const bool edge = x == 1 && y >= 1;
            EXPECT_EQ(d.X(x, y), edge ? -255 : 0) << x << "," << y;
            EXPECT_EQ(d.Y(x, y), edge ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(Differences, RobertsSkipWritesDestYWithItsOwnRowWidth) {
    // destY wider than destX: the destX-sized window of each destY row is written, the rest is not.
    OwnedImage src(4, 3);
    fillRandom(src.get(), 11);
    Dests ref(4, 3);
    roberts(src.get(), &ref.x, &ref.y);
    Image32 x = callocImage32(4, 3);
    Image32 y = callocImage32(6, 3);
    for (int i = 0; i < 18; i++) {
        y.data[i] = 7777;
    }
    robertsSkip(src.get(), &x, &y, 1, 1);
    for (uint64_t row = 0; row < 3; row++) {
        for (uint64_t col = 0; col < 6; col++) {
            // Index 6 is the width of destY. Stepping through it with the width 4 of destX would
            // put row 1 at element 4, inside the part of row 0 that must keep 7777.
            EXPECT_EQ(y.data[row * 6 + col], col < 4 ? ref.Y(col, row) : 7777) << col << "," << row;
        }
    }
    freeImage32(&x);
    freeImage32(&y);
}

TEST(DifferencesDeathTest, SizeMismatchAbortsNamingTheFailedCondition) {
    OwnedImage src(4, 3);
    struct Case {
        const char* name;
        // A plain function pointer is enough here, since both operators take exactly these three
        // arguments.
        void (*op)(const Image*, Image32*, Image32*);
    };
    const Case ops[] = {{"gradient", gradient}, {"roberts", roberts}};
    for (const auto& c : ops) {
        SCOPED_TRACE(c.name);
        // EXPECT_DEATH matches this as a regular expression against the error output, so the line
        // number is left open while the file, function and condition are fixed.
        const std::string where = std::string("tools/definitions.cpp:[0-9]+: ") + c.name + ": Assertion `";
        Image32 good = callocImage32(4, 3);
        Image32 narrow = callocImage32(3, 3);
        Image32 low = callocImage32(4, 2);
        // destX is checked first, so a pair of bad destinations names destX.
        EXPECT_DEATH(c.op(src.get(), &narrow, &good), where + "src->h == destX->h && src->w == destX->w' failed");
        EXPECT_DEATH(c.op(src.get(), &low, &low), where + "src->h == destX->h && src->w == destX->w' failed");
        // destX has to be valid here, or its check would abort first and the one on destY would
        // not be reached. Each death statement runs in a child process, so the images are still
        // there to be freed below.
        EXPECT_DEATH(c.op(src.get(), &good, &low), where + "src->h == destY->h && src->w == destY->w' failed");
        EXPECT_DEATH(c.op(src.get(), &good, &narrow), where + "src->h == destY->h && src->w == destY->w' failed");
        freeImage32(&good);
        freeImage32(&narrow);
        freeImage32(&low);
    }
}

}  // namespace
