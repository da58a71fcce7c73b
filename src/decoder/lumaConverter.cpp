// The decoder module's conversion of pushed high bit depth luma planes: the plane becomes the luma
// of a yuv420p frame of that depth (neutral chroma, which the luma result does not depend on), and
// is converted to 8-bit yuv420p with the scaler set up as for decoded frames of unspecified colour
// space and range, the usual case of raw high bit depth video.
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "decoder/picture.h"
#include "input/lumaConverter.h"

namespace {

// As the decode route: a bicubic scaler at the same size, MPEG-2 chroma siting on the output.
constexpr int SCALER_FLAGS = SWS_BICUBIC;

AVPixelFormat formatOf(int bitDepth) {
    switch (bitDepth) {
    case 9:
        return AV_PIX_FMT_YUV420P9;
    case 10:
        return AV_PIX_FMT_YUV420P10;
    case 12:
        return AV_PIX_FMT_YUV420P12;
    case 14:
        return AV_PIX_FMT_YUV420P14;
    case 16:
        return AV_PIX_FMT_YUV420P16;
    default:
        return AV_PIX_FMT_NONE;
    }
}

class SwsLumaConverter : public LumaConverter {
public:
    ~SwsLumaConverter() override {
        sws_freeContext(scaler);
        av_frame_free(&in);
        av_frame_free(&out);
    }

    bool open(int32_t width, int32_t height, int bitDepth, std::string* message) {
        const AVPixelFormat format = formatOf(bitDepth);
        if (format == AV_PIX_FMT_NONE) {
            *message = "bit depth " + std::to_string(bitDepth) + " is not supported (8, 9, 10, 12, 14 or 16)";
            return false;
        }
        w = width;
        h = height;
        in = av_frame_alloc();
        out = av_frame_alloc();
        scaler = sws_alloc_context();
        if (in == nullptr || out == nullptr || scaler == nullptr) {
            *message = "out of memory";
            return false;
        }
        in->format = format;
        in->width = width;
        in->height = height;
        out->format = AV_PIX_FMT_YUV420P;
        out->width = width;
        out->height = height;
        if (av_frame_get_buffer(in, 0) < 0 || av_frame_get_buffer(out, 0) < 0) {
            *message = "out of memory";
            return false;
        }
        const uint16_t neutral = static_cast<uint16_t>(1u << (bitDepth - 1));
        for (int p = 1; p < 3; p++) {
            for (int y = 0; y < (height + 1) / 2; y++) {
                auto* row = reinterpret_cast<uint16_t*>(in->data[p] + static_cast<ptrdiff_t>(y) * in->linesize[p]);
                for (int x = 0; x < (width + 1) / 2; x++) {
                    row[x] = neutral;
                }
            }
        }
        av_opt_set_int(scaler, "srcw", width, 0);
        av_opt_set_int(scaler, "srch", height, 0);
        av_opt_set_int(scaler, "src_format", format, 0);
        av_opt_set_int(scaler, "dstw", width, 0);
        av_opt_set_int(scaler, "dsth", height, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(scaler, "sws_flags", SCALER_FLAGS, 0);
        av_opt_set_int(scaler, "dst_v_chr_pos", 128, 0);
        if (sws_init_context(scaler, nullptr, nullptr) < 0) {
            *message = "cannot convert " + std::to_string(bitDepth) + "-bit planes to 8 bits";
            return false;
        }
        // An unspecified colour space is taken as BT.601, on both sides, as for decoded frames.
        useMatrix(scaler, sws_getCoefficients(AVCOL_SPC_BT470BG));
        return true;
    }

    bool convert(const uint8_t* plane, size_t stride, uint8_t* luma) override {
        const size_t rowBytes = static_cast<size_t>(w) * 2;
        for (int y = 0; y < h; y++) {
            std::memcpy(in->data[0] + static_cast<ptrdiff_t>(y) * in->linesize[0], plane + y * stride, rowBytes);
        }
        if (sws_scale(scaler, in->data, in->linesize, 0, h, out->data, out->linesize) != h) {
            return false;
        }
        for (int y = 0; y < h; y++) {
            std::memcpy(luma + static_cast<size_t>(y) * static_cast<size_t>(w),
                        out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0], static_cast<size_t>(w));
        }
        return true;
    }

private:
    int32_t w = 0;
    int32_t h = 0;
    AVFrame* in = nullptr;
    AVFrame* out = nullptr;
    SwsContext* scaler = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const int lumaqcConverterInterface = LUMAQC_CONVERTER_INTERFACE;

extern "C" __attribute__((visibility("default"))) LumaConverter* lumaqcOpenLumaConverter(int32_t width, int32_t height,
                                                                                        int bitDepth,
                                                                                        std::string* message) {
    auto* converter = new (std::nothrow) SwsLumaConverter;
    if (converter == nullptr) {
        *message = "out of memory";
        return nullptr;
    }
    if (!converter->open(width, height, bitDepth, message)) {
        delete converter;
        return nullptr;
    }
    return converter;
}
