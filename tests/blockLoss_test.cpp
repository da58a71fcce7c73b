#include "blockLoss.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "main.h"
#include "support/frames.h"

namespace {

class BlockLoss : public ::testing::Test {
protected:
    void SetUp() override { Results = FrameResults{}; }
    void TearDown() override { Results = FrameResults{}; }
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
        EXPECT_EQ(blockLoss(frame.get()), -1);
        EXPECT_EQ(Results.blockLoss, -1.0);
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
        EXPECT_EQ(blockLoss(frame.get()), 0);
        EXPECT_EQ(Results.blockLoss, c.expected);
    }
}

}  // namespace
