// Image containers: wrapping, allocation and release.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "tools/definitions.h"

void fatal(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fprintf(stderr, "lumaqc: %s\n", message);
    std::exit(255);
}

namespace {

// Ends the process when a buffer cannot be had.
[[noreturn]] void outOfMemory(uint64_t w, uint64_t h, uint64_t elementSize) {
    fatal("out of memory: cannot allocate an image of %llu x %llu elements of %llu bytes",
          static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
          static_cast<unsigned long long>(elementSize));
}

// Byte count of a w x h buffer, or exit when it does not fit in 64 bits.
uint64_t bufferBytes(uint64_t w, uint64_t h, uint64_t elementSize) {
    uint64_t count = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(w, h, &count) || __builtin_mul_overflow(count, elementSize, &bytes)) {
        outOfMemory(w, h, elementSize);
    }
    return bytes;
}

// Large buffers are aligned to huge pages and offered to the kernel's transparent huge pages: a
// whole-frame pass then needs a few TLB entries instead of hundreds, and the buffer is faulted in
// with a few page faults instead of thousands. Image buffers of at least an eighth of a huge page
// (frame buffers: a 1080p luma plane fits one huge page, a 720p one half of it) are rounded up to
// whole huge pages. A scratch block is rounded up only when that at most doubles it, so that the
// small scratch areas of many workers (a 1080p frame's block statistics take half a megabyte) do not
// each grow to a huge page; otherwise only the whole huge pages inside it are offered. Where huge pages are off or unavailable the advice is
// ignored and the buffer works as any other.
constexpr uint64_t HUGE_PAGE = uint64_t{2} << 20;
constexpr uint64_t IMAGE_HUGE_FROM = HUGE_PAGE / 8;

enum class Rounding { Image, Scratch };

// Uninitialised memory of `bytes` bytes, released with std::free; null when there is none.
void* allocBytes(uint64_t bytes, Rounding rounding) {
    const uint64_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (rounded < bytes) {
        return nullptr;
    }
    const bool round = rounding == Rounding::Image ? bytes >= IMAGE_HUGE_FROM : rounded - bytes <= bytes;
    const uint64_t size = round ? rounded : bytes;
    if (size < HUGE_PAGE) {
        return std::malloc(bytes);
    }
    void* p = nullptr;
    if (posix_memalign(&p, HUGE_PAGE, size) != 0) {
        return nullptr;
    }
    madvise(p, size / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
    return p;
}

template <typename T>
T* allocBuffer(uint64_t w, uint64_t h) {
    const uint64_t bytes = bufferBytes(w, h, sizeof(T));
    void* p = allocBytes(bytes, Rounding::Image);
    if (p == nullptr && bytes > 0) {
        outOfMemory(w, h, sizeof(T));
    }
    return static_cast<T*>(p);
}

template <typename T>
T* callocBuffer(uint64_t w, uint64_t h) {
    const uint64_t bytes = bufferBytes(w, h, sizeof(T));
    if (bytes >= IMAGE_HUGE_FROM) {
        T* p = allocBuffer<T>(w, h);
        std::memset(p, 0, bytes);
        return p;
    }
    void* p = std::calloc(w * h, sizeof(T));
    if (p == nullptr && bytes > 0) {
        outOfMemory(w, h, sizeof(T));
    }
    return static_cast<T*>(p);
}

}  // namespace

Image makeImage(uint64_t w, uint64_t h, uint8_t* data) { return Image{w, h, data}; }
Image32 makeImage32(uint64_t w, uint64_t h, int32_t* data) { return Image32{w, h, data}; }
ImageDouble makeImageDouble(uint64_t w, uint64_t h, double* data) { return ImageDouble{w, h, data}; }

Image allocImage(uint64_t w, uint64_t h) { return Image{w, h, allocBuffer<uint8_t>(w, h)}; }
Image32 allocImage32(uint64_t w, uint64_t h) { return Image32{w, h, allocBuffer<int32_t>(w, h)}; }
ImageDouble allocImageDouble(uint64_t w, uint64_t h) { return ImageDouble{w, h, allocBuffer<double>(w, h)}; }

Image callocImage(uint64_t w, uint64_t h) { return Image{w, h, callocBuffer<uint8_t>(w, h)}; }
Image32 callocImage32(uint64_t w, uint64_t h) { return Image32{w, h, callocBuffer<int32_t>(w, h)}; }
ImageDouble callocImageDouble(uint64_t w, uint64_t h) { return ImageDouble{w, h, callocBuffer<double>(w, h)}; }

void freeImage(Image* img) { std::free(img->data); }
void freeImage32(Image32* img) { std::free(img->data); }
void freeImageDouble(ImageDouble* img) { std::free(img->data); }

// ---- scratch -----------------------------------------------------------------------------------

namespace {

constexpr uint64_t SCRATCH_ALIGN = 64;
constexpr uint64_t SCRATCH_MIN_BLOCK = uint64_t{1} << 16;

unsigned char* newBlock(uint64_t size) {
    void* p = allocBytes(size, Rounding::Scratch);
    if (p == nullptr) {
        outOfMemory(size, 1, 1);
    }
    return static_cast<unsigned char*>(p);
}

}  // namespace

Scratch::~Scratch() {
    for (uint64_t i = 0; i < blockCount_; i++) {
        std::free(blocks_[i].data);
    }
    std::free(blocks_);
}

void Scratch::reset() {
    current_ = 0;
    used_ = 0;
}

void* Scratch::take(uint64_t w, uint64_t h, uint64_t elementSize, bool zero) {
    const uint64_t bytes = bufferBytes(w, h, elementSize);
    uint64_t start = (used_ + SCRATCH_ALIGN - 1) / SCRATCH_ALIGN * SCRATCH_ALIGN;
    const auto fits = [&](uint64_t i, uint64_t at) { return at <= blocks_[i].size && bytes <= blocks_[i].size - at; };
    if (blockCount_ == 0 || !fits(current_, start)) {
        // On to the next block of the chain, which the same request took last frame; a new one
        // goes in before it when it is too small (only while the first frames size the chain).
        const uint64_t next = blockCount_ == 0 ? 0 : current_ + 1;
        if (next == blockCount_ || !fits(next, 0)) {
            uint64_t size = bytes > SCRATCH_MIN_BLOCK ? bytes : SCRATCH_MIN_BLOCK;
            size = (size + SCRATCH_ALIGN - 1) / SCRATCH_ALIGN * SCRATCH_ALIGN;
            void* grown = std::realloc(blocks_, (blockCount_ + 1) * sizeof(Block));
            if (grown == nullptr) {
                outOfMemory(blockCount_ + 1, 1, sizeof(Block));
            }
            blocks_ = static_cast<Block*>(grown);
            std::memmove(blocks_ + next + 1, blocks_ + next, (blockCount_ - next) * sizeof(Block));
            blocks_[next] = Block{newBlock(size), size};
            blockCount_++;
            allocations_++;
        }
        current_ = next;
        start = 0;
    }
    unsigned char* p = blocks_[current_].data + start;
    used_ = start + bytes;
    if (zero && bytes > 0) {
        std::memset(p, 0, bytes);
    }
    return p;
}

Image Scratch::image(uint64_t w, uint64_t h) { return Image{w, h, static_cast<uint8_t*>(take(w, h, 1, true))}; }
Image Scratch::imageRaw(uint64_t w, uint64_t h) { return Image{w, h, static_cast<uint8_t*>(take(w, h, 1, false))}; }
Image32 Scratch::image32(uint64_t w, uint64_t h) {
    return Image32{w, h, static_cast<int32_t*>(take(w, h, sizeof(int32_t), true))};
}
Image32 Scratch::image32Raw(uint64_t w, uint64_t h) {
    return Image32{w, h, static_cast<int32_t*>(take(w, h, sizeof(int32_t), false))};
}
ImageDouble Scratch::imageDouble(uint64_t w, uint64_t h) {
    return ImageDouble{w, h, static_cast<double*>(take(w, h, sizeof(double), true))};
}
ImageDouble Scratch::imageDoubleRaw(uint64_t w, uint64_t h) {
    return ImageDouble{w, h, static_cast<double*>(take(w, h, sizeof(double), false))};
}
