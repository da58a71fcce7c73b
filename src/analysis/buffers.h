// Zero-filled buffers of a mapping of their own, for the large planes and carries of a run.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "tools/definitions.h"

// Large buffers get a mapping of their own, in huge pages where the system allows them: fresh
// mappings are zero already (no pass to clear them, and no page is touched before the thread that
// reads or writes it does), and reading a frame into one takes a few page faults instead of
// thousands.
class Mapping {
public:
    static constexpr size_t HUGE_PAGE = size_t{2} << 20;
    static constexpr size_t MIN_BYTES = size_t{64} << 10;  // smaller buffers come from the heap

    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (map_ != nullptr) {
            munmap(map_, length_);
        }
    }

    static size_t roundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

    // At least `bytes`, in whole huge pages when it fills more than half of one; null when the
    // buffer is small, the mapping fails or this one has a mapping already.
    uint8_t* make(size_t bytes) {
        if (bytes < MIN_BYTES || map_ != nullptr) {
            return nullptr;
        }
        const bool huge = bytes > HUGE_PAGE / 2;
        const size_t page = huge ? HUGE_PAGE : SMALL_PAGE;
        const size_t used = roundUp(bytes, page);
        const size_t length = used + (huge ? HUGE_PAGE : 0);
        void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            return nullptr;
        }
        map_ = map;
        length_ = length;
        const uintptr_t at = roundUp(reinterpret_cast<uintptr_t>(map), page);
        if (huge) {
            madvise(reinterpret_cast<void*>(at), used, MADV_HUGEPAGE);
        }
        return reinterpret_cast<uint8_t*>(at);
    }

private:
    static constexpr size_t SMALL_PAGE = size_t{4} << 10;
    void* map_ = nullptr;
    size_t length_ = 0;
};

// A zero-filled luma plane, mapped when large, else from the heap; allocated on first use.
class Plane {
public:
    Plane() = default;
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;
    ~Plane() {
        if (!mapped_) {
            freeImage(&image_);
        }
    }

    Image* get(uint64_t w, uint64_t h) {
        if (image_.data == nullptr) {
            image_ = makeImage(w, h, mapping_.make(w * h));
            mapped_ = image_.data != nullptr;
            if (!mapped_) {
                image_ = callocImage(w, h);
            }
        }
        return &image_;
    }

private:
    Image image_{};
    Mapping mapping_;
    bool mapped_ = false;
};
