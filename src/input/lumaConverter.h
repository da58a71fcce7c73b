// High bit depth luma planes to the 8-bit luma that the decode route analyses: the conversion lives
// in the FFmpeg decoder module, which is loaded on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Incremented whenever this interface changes, so that a module from another build is refused.
#define LUMAQC_CONVERTER_INTERFACE 1

class LumaConverter {
public:
    virtual ~LumaConverter() = default;
    // Converts one plane of uint16_t samples (native byte order, `stride` bytes between rows) into
    // width x height bytes at `out`. False when the scaler fails.
    virtual bool convert(const uint8_t* plane, size_t stride, uint8_t* out) = 0;
};

// The module's entry point: a converter for planes of the given size and bit depth (9, 10, 12, 14 or
// 16), or null with a message.
using OpenConverterFunction = LumaConverter* (*)(int32_t width, int32_t height, int bitDepth, std::string* message);

// Loads the module and opens a converter; null with a message when either fails.
std::unique_ptr<LumaConverter> openLumaConverter(int32_t width, int32_t height, int bitDepth, std::string* message);
