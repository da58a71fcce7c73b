#include "indicators/blockLoss.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/frames.h"

namespace {

class BlockLoss : public ::testing::Test {
protected:
};

struct Rect {
    uint64_t x0, y0, w, h;
};

// Background 0 with rectangles of 200.
void paint(Image* img, const std::vector<Rect>& rects) {
    fillWith(img, [&](uint64_t x, uint64_t y) {
        for (const auto& r : rects) {
            if (x >= r.x0 && x < r.x0 + r.w && y >= r.y0 && y < r.y0 + r.h) {
                return uint8_t{200};
            }
        }
        return uint8_t{0};
    });
}

TEST_F(BlockLoss, FramesBelowOneRegionStoreMinusOne) {
    struct Size {
        uint64_t w, h;
    };
    for (const Size s : {Size{255, 1080}, Size{1920, 255}, Size{255, 255}, Size{1, 1}}) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
        OwnedImage frame(s.w, s.h);
        fillRandom(frame.get(), 4);
        EXPECT_EQ(blockLoss(frame.get()), -1.0);
    }
}

TEST_F(BlockLoss, WorkedFrames) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<void(Image*)> fill;
        double expected;
    };
    const Case cases[] = {
        {"constant level", 256, 256, [](Image* f) { fillFlat(f, 77); }, 0.0},
        // One region: 2 horizontal runs (the square's top and bottom edges, 17 elements each) times
        // 2 vertical runs (its left and right edges).
        {"16x16 square on the block grid", 256, 256, [](Image* f) { paint(f, {{32, 32, 16, 16}}); }, 4.0},
        // Long runs on boundary rows, but the band's ends are off the boundary columns.
        {"horizontal band only", 256, 256, [](Image* f) { paint(f, {{10, 64, 231, 16}}); }, 0.0},
        {"vertical band only", 256, 256, [](Image* f) { paint(f, {{64, 10, 16, 231}}); }, 0.0},
        // Stripes to the right of the only region lift the frame-wide threshold above every edge.
        {"texture outside the regions raises the threshold", 400, 256,
         [](Image* f) {
             paint(f, {{32, 32, 16, 16}});
             for (uint64_t y = 0; y < 256; y++) {
                 for (uint64_t x = 256; x < 400; x++) {
                     f->data[y * 400 + x] = x % 2 ? 255 : 0;
                 }
             }
         },
         0.0},
        // 7 x 4 regions: region (0, 0) gives 2 x 2, region (3, 2) with two squares 4 x 4, region
        // (5, 1) a band with horizontal runs only; squares right of column 1791 and below row 1023
        // lie in no region. (4 + 16) / 28.
        {"1920x1080, several regions", 1920, 1080,
         [](Image* f) {
             paint(f, {{32, 32, 16, 16},
                       {768 + 32, 512 + 32, 16, 16},
                       {768 + 96, 512 + 96, 16, 16},
                       {1290, 320, 201, 16},
                       {1840, 64, 16, 16},
                       {96, 1040, 16, 16}});
         },
         20.0 / 28.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        c.fill(frame.get());
        EXPECT_EQ(blockLoss(frame.get()), c.expected);
    }
}

// Edges at the limits of the run and threshold rules. In a frame of 0 with one rectangle of level
// v whose top-left corner lies on the block grid, a boundary row along the rectangle's top or
// bottom edge holds w + 1 elements above a low threshold (v² at the two corners, 2v² between),
// and a boundary column along its left or right edge h + 1.
TEST_F(BlockLoss, RunLengthAndThresholdLimits) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<void(Image*)> fill;
        double expected;
    };
    // 512 x 256, two regions: a texture right of column 255 that sets the threshold but gives no
    // product (its runs, if any, go one way only), and on the left one 16x16 square of level v on
    // the grid, which adds 124v² to the frame total G of squared magnitudes.
    using Texture = uint8_t (*)(uint64_t x, uint64_t y);
    const auto squareBeside = [](Texture texture, uint8_t v) {
        return [texture, v](Image* f) {
            fillWith(f, [texture, v](uint64_t x, uint64_t y) {
                if (x >= 256) {
                    return texture(x, y);
                }
                return uint8_t(x >= 32 && x < 48 && y >= 32 && y < 48 ? v : 0);
            });
        };
    };
    // Levels 0 and 255 in alternate 16-column bands: fifteen band edges on boundary columns, 255
    // crosses each of 2 * 255², G = 497441250 + 124v²; vertical runs only.
    const Texture bands = [](uint64_t x, uint64_t) { return uint8_t(((x - 256) / 16) % 2 ? 255 : 0); };
    // Lines of 255 on every fourth diagonal: a cross differs by 255 along one diagonal only, the one
    // across the lines, in every other cross. With column 256 that is 32640 crosses of 255² for
    // x + y a multiple of 4 and 32639 for x - y; no run reaches 12.
    const Texture risingLines = [](uint64_t x, uint64_t y) { return uint8_t((x + y) % 4 == 0 ? 255 : 0); };
    const Texture fallingLines = [](uint64_t x, uint64_t y) { return uint8_t((x - y) % 4 == 0 ? 255 : 0); };
    const Case cases[] = {
        // An 11 x 16 rectangle: two horizontal runs of 12 times one vertical run (its left edge;
        // the right one is off the grid).
        {"runs of 12 along boundary rows", 256, 256, [](Image* f) { paint(f, {{32, 32, 11, 16}}); }, 2.0},
        {"runs of 11 along boundary rows", 256, 256, [](Image* f) { paint(f, {{32, 32, 10, 16}}); }, 0.0},
        {"runs of 12 down boundary columns", 256, 256, [](Image* f) { paint(f, {{32, 32, 16, 11}}); }, 2.0},
        {"runs of 11 down boundary columns", 256, 256, [](Image* f) { paint(f, {{32, 32, 16, 10}}); }, 0.0},
        // The square's bottom edge lies on the region's last boundary row (frame row 240).
        {"square on the last boundary row", 256, 256, [](Image* f) { paint(f, {{32, 224, 16, 16}}); }, 4.0},
        // v = 107: G = 498860926, threshold 6 * G / (512 * 256) = 22836.04, just below 2 * 107² =
        // 22898: the square gives 2 x 2 runs from its 15 middle elements; (4 + 0) / 2 regions.
        {"edges just above six times the mean", 512, 256, squareBeside(bands, 107), 2.0},
        // v = 100: threshold 6 * 498681250 / 131072 = 22827.8, above 2 * 100² = 20000 (which is above
        // five times the mean, 19023.2): no run anywhere.
        {"edges below six times the mean", 512, 256, squareBeside(bands, 100), 0.0},
        // The threshold counts both diagonals. G = (32640 + 124) * 255², threshold 97525.6, below
        // 2 * 255²: 2 x 2 runs. G = 32639 * 255² + 124 * 200², threshold 97380.6, above 2 * 200²: none.
        {"lines across one diagonal, square of 255", 512, 256, squareBeside(risingLines, 255), 2.0},
        {"lines across the other diagonal, square of 200", 512, 256, squareBeside(fallingLines, 200), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        c.fill(frame.get());
        EXPECT_EQ(blockLoss(frame.get()), c.expected);
    }
}

}  // namespace
