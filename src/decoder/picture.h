// The decoded picture as the ffmpeg program shows it: which frames need no conversion, the colour
// matrix of a conversion, and the turn a display matrix asks for.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

// Frames whose luma plane is already the 8-bit luma of yuv420p.
bool lumaIsFinal(const AVFrame* frame);

// The frame's colour matrix as the scaler's coefficients (BT.601 when the scaler does not know it).
const int* matrixOf(const AVFrame* frame);

// Gives the scaler `matrix` on both sides, keeping its ranges, brightness, contrast and saturation.
void useMatrix(SwsContext* scaler, const int* matrix);

// How the decoded picture is turned for display: a quarter turn or a flip.
enum class Turn { None, Clock, Cclock, ClockFlip, CclockFlip, HFlip, VFlip, HVFlip };

// The turn a display matrix asks for; an angle that is no multiple of 90 degrees goes to `odd`
// (clockwise) and is not applied.
Turn turnOf(const int32_t* matrix, double* odd);

// The display matrix of a decoded frame, or else of its stream; null when neither has one.
const int32_t* displayMatrix(const AVFrame* frame, const AVStream* stream);

// Whether the turn swaps width and height.
bool swapsSides(Turn turn);

// Writes the w x h plane at `src` into `out` turned: out is h x w for a quarter turn, w x h otherwise.
void turnPlane(const uint8_t* src, ptrdiff_t stride, int w, int h, Turn turn, uint8_t* out);
