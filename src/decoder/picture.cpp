#include "decoder/picture.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

// Frames whose luma plane is already the 8-bit luma of yuv420p: yuv420p itself, and the other 8-bit
// 4:2:x formats in limited range, whose conversion copies luma unchanged (full range is squeezed).
bool lumaIsFinal(const AVFrame* frame) {
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
        return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
        return frame->color_range != AVCOL_RANGE_JPEG;
    default:
        return false;
    }
}

// The frame's colour matrix as the scaler's coefficients: the frame's own colour space where the
// scaler knows it, otherwise BT.601.
void useMatrix(SwsContext* scaler, const int* matrix) {
    int* invTable = nullptr;
    int* table = nullptr;
    int srcFull = 0;
    int dstFull = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    sws_getColorspaceDetails(scaler, &invTable, &srcFull, &table, &dstFull, &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(scaler, matrix, srcFull, matrix, dstFull, brightness, contrast, saturation);
}

const int* matrixOf(const AVFrame* frame) {
    int space = frame->colorspace;
    if (space < 1 || space > 10 || space == 8) {
        space = AVCOL_SPC_BT470BG;
    }
    return sws_getCoefficients(space);
}

// How the decoded picture is turned for display. The ffmpeg program applies the display matrix of
// the first decoded frame, or else of the stream, by default: a quarter turn or a flip (its
// transpose, hflip and vflip filters), after the conversion to yuv420p.

// The turn a display matrix asks for, with the angle rounded and taken as the ffmpeg program does;
// an angle that is no multiple of 90 degrees goes to `odd` (clockwise) and is not applied.
Turn turnOf(const int32_t* matrix, double* odd) {
    double theta = matrix != nullptr ? -std::round(av_display_rotation_get(matrix)) : 0.0;
    theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
    if (std::fabs(theta - 90.0) < 1.0) {
        return matrix[3] > 0 ? Turn::CclockFlip : Turn::Clock;
    }
    if (std::fabs(theta - 180.0) < 1.0) {
        const bool h = matrix[0] < 0;
        const bool v = matrix[4] < 0;
        return h && v ? Turn::HVFlip : h ? Turn::HFlip : v ? Turn::VFlip : Turn::None;
    }
    if (std::fabs(theta - 270.0) < 1.0) {
        return matrix[3] < 0 ? Turn::ClockFlip : Turn::Cclock;
    }
    if (std::fabs(theta) > 1.0) {
        *odd = theta;
        return Turn::None;
    }
    if (std::fabs(theta) < 1.0 && matrix != nullptr && matrix[4] < 0) {
        return Turn::VFlip;
    }
    return Turn::None;
}

// The display matrix of a decoded frame, or else of its stream; null when neither has one.
const int32_t* displayMatrix(const AVFrame* frame, const AVStream* stream) {
    constexpr size_t MATRIX_BYTES = 9 * sizeof(int32_t);
    const AVFrameSideData* shown = av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX);
    if (shown != nullptr && shown->size >= MATRIX_BYTES) {
        return reinterpret_cast<const int32_t*>(shown->data);
    }
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return data != nullptr && size >= MATRIX_BYTES ? reinterpret_cast<const int32_t*>(data) : nullptr;
}

bool swapsSides(Turn turn) {
    return turn == Turn::Clock || turn == Turn::Cclock || turn == Turn::ClockFlip || turn == Turn::CclockFlip;
}

// Writes the w x h plane at `src` into `out` turned: out is h x w for a quarter turn, w x h otherwise.
// Each output pixel reads source row r and column c, counted from the bottom or the right where the
// turn flips them; a quarter turn swaps which output coordinate gives the row.
void turnPlane(const uint8_t* src, ptrdiff_t stride, int w, int h, Turn turn, uint8_t* out) {
    const bool fromBottom =
        turn == Turn::Clock || turn == Turn::ClockFlip || turn == Turn::VFlip || turn == Turn::HVFlip;
    const bool fromRight =
        turn == Turn::Cclock || turn == Turn::ClockFlip || turn == Turn::HFlip || turn == Turn::HVFlip;
    const uint8_t* first = src + (fromBottom ? static_cast<ptrdiff_t>(h - 1) * stride : 0) + (fromRight ? w - 1 : 0);
    const ptrdiff_t rowStep = fromBottom ? -stride : stride;
    const ptrdiff_t colStep = fromRight ? -1 : 1;
    if (!swapsSides(turn)) {
        for (int y = 0; y < h; y++) {
            const uint8_t* row = first + y * rowStep;
            uint8_t* dst = out + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; x++) {
                dst[x] = row[x * colStep];
            }
        }
        return;
    }
    // Output row y is source column y, output column x is source row x; in tiles, so that both
    // sides stay in cache.
    constexpr int TILE = 32;
    for (int y0 = 0; y0 < w; y0 += TILE) {
        for (int x0 = 0; x0 < h; x0 += TILE) {
            for (int y = y0; y < std::min(y0 + TILE, w); y++) {
                uint8_t* dst = out + static_cast<size_t>(y) * h;
                const uint8_t* column = first + y * colStep;
                for (int x = x0; x < std::min(x0 + TILE, h); x++) {
                    dst[x] = column[x * rowStep];
                }
            }
        }
    }
}
