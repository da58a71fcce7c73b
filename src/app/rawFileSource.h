// Frames of a raw planar YUV 4:2:0 file, addressed by their byte offsets.
#pragma once

#include <cstdint>
#include <cstdio>

#include "analysis/engine.h"

class RawFileSource : public FrameSource {
public:
    // Reads frames start, start + 1, ... of `file`, which stays owned by the caller.
    RawFileSource(FILE* file, int32_t width, int32_t height, int32_t start);
    ReadResult read(uint8_t* luma) override;

private:
    FILE* file_;
    int32_t lumaSize_;
    int32_t frameSize_;
    int64_t offset_;
};
