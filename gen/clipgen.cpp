// Writes a deterministic raw YUV 4:2:0 clip with content worth measuring:
//   a moving texture that repeats every 16 pixels, then a moving texture between flat bars at top
//   and bottom, a frozen section (one frame repeated), a black frame, flat 8x8 blocks, interlaced
//   combing, then the repeating texture again.
// Usage: clipgen OUTPUT.yuv WIDTH HEIGHT FRAMES
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Deterministic texture: smooth gradients plus a hashed grain, shifted by (dx, dy).
uint8_t texture(int x, int y, int dx, int dy) {
    const uint32_t u = static_cast<uint32_t>(x + dx);
    const uint32_t v = static_cast<uint32_t>(y + dy);
    uint32_t hsh = u * 374761393u + v * 668265263u;
    hsh = (hsh ^ (hsh >> 13)) * 1274126177u;
    const int grain = static_cast<int>((hsh >> 24) & 31u) - 16;
    const int base = 40 + static_cast<int>((u * 3 + v * 2) % 160);
    const int value = base + grain;
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

void fillTexture(std::vector<uint8_t>& luma, int w, int h, int t) {
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            luma[static_cast<size_t>(y) * w + x] = texture(x, y, 3 * t, t);
        }
    }
}

// Texture that repeats every 16 pixels across and down, except in one band of 16 rows (a different
// one each frame) whose left half is shifted by 5 pixels: the rows around it repeat less downwards
// than across, which the Slice column measures.
void fillRepeating(std::vector<uint8_t>& luma, int w, int h, int t) {
    const int bands = std::max(h / 16, 1);
    const int shifted = t % bands;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const int tx = (y / 16 == shifted && x < w / 2) ? (x + 5) % 16 : x % 16;
            luma[static_cast<size_t>(y) * w + x] = texture(tx, y % 16, 3 * t, t);
        }
    }
}

// Picks the content of frame i from the section it falls in.
void makeFrame(std::vector<uint8_t>& luma, int w, int h, int i) {
    const int section = i % 48;
    if (section < 10) {  // moving texture repeating every 16 pixels
        fillRepeating(luma, w, h, i);
    } else if (section < 18) {  // letterbox: flat bars of an eighth of the height at top and bottom
        fillTexture(luma, w, h, i);
        const int bar = h / 8;
        for (int y = 0; y < bar; y++) {
            std::memset(&luma[static_cast<size_t>(y) * w], 16, static_cast<size_t>(w));
            std::memset(&luma[static_cast<size_t>(h - 1 - y) * w], 16, static_cast<size_t>(w));
        }
    } else if (section < 22) {  // frozen: four copies of one frame
        fillTexture(luma, w, h, i - section + 18);
    } else if (section == 22) {  // black frame
        std::fill(luma.begin(), luma.end(), static_cast<uint8_t>(16));
    } else if (section < 28) {  // flat 8x8 blocks, each at the level of its top-left texture pixel
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                luma[static_cast<size_t>(y) * w + x] = texture(x & ~7, y & ~7, 3 * i, i);
            }
        }
    } else if (section < 32) {  // interlaced: odd rows from a texture displaced by 12 pixels
        for (int y = 0; y < h; y++) {
            const int shift = (y & 1) ? 12 : 0;
            for (int x = 0; x < w; x++) {
                luma[static_cast<size_t>(y) * w + x] = texture(x, y, 3 * i + shift, i);
            }
        }
    } else {
        fillRepeating(luma, w, h, i);
    }
}

bool parsePositive(const char* text, long limit, long* out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < 1 || v > limit) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long w = 0;
    long h = 0;
    long frames = 0;
    if (argc != 5 || !parsePositive(argv[2], 16384, &w) || !parsePositive(argv[3], 16384, &h) ||
        !parsePositive(argv[4], 100000, &frames)) {
        std::fprintf(stderr, "Usage: %s OUTPUT.yuv WIDTH HEIGHT FRAMES (WIDTH, HEIGHT 1..16384, FRAMES 1..100000)\n",
                     argv[0]);
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "clipgen: cannot create %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const size_t lumaBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Two chroma planes of ceil(W / 2) x ceil(H / 2), as planar 4:2:0 writers lay out odd sizes.
    const size_t chromaBytes = 2 * static_cast<size_t>((w + 1) / 2) * static_cast<size_t>((h + 1) / 2);
    std::vector<uint8_t> luma(lumaBytes);
    const std::vector<uint8_t> chroma(chromaBytes, 128);
    for (long i = 0; i < frames; i++) {
        makeFrame(luma, static_cast<int>(w), static_cast<int>(h), static_cast<int>(i));
        if (std::fwrite(luma.data(), 1, lumaBytes, out) != lumaBytes ||
            std::fwrite(chroma.data(), 1, chromaBytes, out) != chromaBytes) {
            std::fprintf(stderr, "clipgen: write to %s failed: %s\n", argv[1], std::strerror(errno));
            std::fclose(out);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "clipgen: write to %s failed: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("clipgen: wrote %ld frames of %ldx%ld to %s\n", frames, w, h, argv[1]);
    return 0;
}
