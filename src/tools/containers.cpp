// Image containers: wrapping, allocation and release.
#include <cstdio>
#include <cstdlib>

#include "tools/definitions.h"

namespace {

// Exits with status 255 after one line on standard error; used when a buffer cannot be had.
[[noreturn]] void outOfMemory(uint64_t w, uint64_t h, uint64_t elementSize) {
    std::fprintf(stderr, "lumaqc: out of memory: cannot allocate an image of %llu x %llu elements of %llu bytes\n",
                 static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                 static_cast<unsigned long long>(elementSize));
    std::exit(-1);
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

template <typename T>
T* allocBuffer(uint64_t w, uint64_t h) {
    const uint64_t bytes = bufferBytes(w, h, sizeof(T));
    void* p = std::malloc(bytes);
    if (p == nullptr && bytes > 0) {
        outOfMemory(w, h, sizeof(T));
    }
    return static_cast<T*>(p);
}

template <typename T>
T* callocBuffer(uint64_t w, uint64_t h) {
    const uint64_t bytes = bufferBytes(w, h, sizeof(T));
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
