// Constants and the results record shared by the driver and the indicators.
#pragma once

#include <cstdint>

// Frame rate used when the command line gives none.
inline constexpr int32_t DEFAULT_FPS = 25;
// Edge in pixels of the square blocks of blockiness, exposure, blackout and flickering.
inline constexpr uint32_t BLOCKSIZE = 8;

// Latest value of each single-frame indicator. Each field has exactly one writer (its indicator
// thread); the main thread reads the record after joining the threads of the frame.
struct FrameResults {
    double blockiness;
    double spatialActivity;
    double letterbox;
    double pillarbox;
    double blockLoss;
    double blur;
    double exposure;
    double interlace;
    double noise;
    double slice;
    double contrast;
    uint8_t blackout;
};

// Zero at program start; a field keeps its value until its indicator writes it again.
extern FrameResults Results;
