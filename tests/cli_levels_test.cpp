// The program at every kernel level against the plain kernels: the same JSON Lines, byte for byte, on
// seeded clips of sizes around the vector widths, the 8x8 blocks and the 64-row bands, so every fast
// kernel runs with the arguments its callers really give it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/cli.h"
#include "support/frames.h"
#include "tools/dsp.h"

// Test names and messages name the level.
void PrintTo(DspLevel level, std::ostream* os) { *os << dspLevelName(level); }

namespace {

using Clip = std::vector<std::vector<uint8_t>>;

// Ten frames that reach the kernels' special cases: random samples, a repeat, a frame barely changed
// (still parts), a gradient, flat 8x8 blocks, woven stripes that move, the 0/255 extremes and flat.
Clip seededClip(int w, int h, uint32_t seed) {
    std::mt19937 gen(seed);
    const auto n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const auto at = [&](std::vector<uint8_t>& f, int x, int y) -> uint8_t& {
        return f[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    };
    Clip clip;
    std::vector<uint8_t> f(n);
    for (uint8_t& p : f) {
        p = static_cast<uint8_t>(gen());
    }
    clip.push_back(f);
    clip.push_back(f);
    for (uint8_t& p : f) {
        p = static_cast<uint8_t>(p + gen() % 5 - 2);
    }
    clip.push_back(f);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            at(f, x, y) = static_cast<uint8_t>((3 * x + 2 * y) % 256 + gen() % 3);
        }
    }
    clip.push_back(f);
    std::vector<uint8_t> levels(static_cast<size_t>((w / 8 + 1) * (h / 8 + 1)));
    for (uint8_t& l : levels) {
        l = static_cast<uint8_t>(gen());
    }
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            at(f, x, y) = static_cast<uint8_t>(levels[static_cast<size_t>((y / 8) * (w / 8 + 1) + x / 8)] + gen() % 2);
        }
    }
    clip.push_back(f);
    for (int shift : {0, 3}) {
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                at(f, x, y) = ((x + shift) / 5 + y) % 2 != 0 ? 230 : 20;
            }
        }
        clip.push_back(f);
    }
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            at(f, x, y) = (x / 2 + y) % 2 != 0 ? 255 : 0;
        }
    }
    clip.push_back(f);
    clip.push_back(std::vector<uint8_t>(n, 16));
    for (uint8_t& p : f) {
        p = static_cast<uint8_t>(gen());
    }
    clip.push_back(f);
    return clip;
}

class CliLevels : public ::testing::TestWithParam<DspLevel> {};

TEST_P(CliLevels, GiveThePlainKernelsJsonLines) {
    const DspLevel level = GetParam();
    if (level > dspBestLevel()) {
        GTEST_SKIP() << "this CPU has no " << dspLevelName(level);
    }
    // Frames narrower than every vector, odd widths, heights that are no multiple of 8, rows of
    // exactly and just past 32, 64 and 72 columns (the widest kernels' steps and edge strips), and
    // frames past one 64-row band.
    const std::pair<int, int> sizes[] = {{1, 1},   {2, 3},   {3, 3},   {5, 4},    {8, 8},    {17, 9},
                                         {9, 17},  {34, 11}, {63, 9},  {64, 16},  {65, 17},  {72, 23},
                                         {73, 70}, {129, 9}, {200, 67}, {321, 131}, {642, 363}};
    TempDir dir;
    uint32_t seed = 40;
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " at " << dspLevelName(level));
        writeYuv(dir.file("clip.yuv"), w, h, seededClip(w, h, seed++));
        std::vector<std::string> jsonLines[2];
        for (const DspLevel run : {DspLevel::C, level}) {
            const std::string name = dspLevelName(run);
            const ProcessResult r =
                runProcess("/usr/bin/env", {"LUMAQC_DSP=" + name, LUMAQC_BIN, "clip.yuv", std::to_string(w),
                                            std::to_string(h), "--jsonl", name + ".jsonl", "-q", "--no-log"},
                           dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            jsonLines[run == DspLevel::C ? 0 : 1] = lines(readFile(dir.file(name + ".jsonl")));
        }
        const std::vector<std::string>& plain = jsonLines[0];
        const std::vector<std::string>& fast = jsonLines[1];
        ASSERT_GT(plain.size(), 10u);
        ASSERT_NE(plain[1].find("\"still_change\""), std::string::npos);
        ASSERT_EQ(fast.size(), plain.size());
        for (size_t i = 0; i < plain.size(); i++) {
            ASSERT_EQ(fast[i], plain[i]) << "line " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fast, CliLevels, ::testing::Values(DspLevel::SSE2, DspLevel::AVX2, DspLevel::AVX512),
                         [](const ::testing::TestParamInfo<DspLevel>& info) {
                             return std::string(dspLevelName(info.param));
                         });

}  // namespace
