// The ffmpeg program in tests: encoding small clips, and the yuv420p luma planes it decodes a clip to,
// which the decoder source must reproduce byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using LumaFrames = std::vector<std::vector<uint8_t>>;

// Runs ffmpeg quietly with `args` (overwriting outputs) in `cwd`; fails the test on a non-zero status.
void runFfmpeg(const std::vector<std::string>& args, const std::string& cwd);

// Encodes `frames` frames of a moving test pattern of w x h at `rate` into `out`, through the
// filter chain `filters` (may be empty) and with the output options `codecArgs`.
void encodeClip(const std::string& out, int w, int h, int frames, const std::vector<std::string>& codecArgs,
                const std::string& filters = "", const std::string& rate = "25");

// The luma planes of `clip` as `ffmpeg [inputArgs] -i clip -f rawvideo -pix_fmt yuv420p out.yuv`
// writes them, split at w x h.
LumaFrames ffmpegLuma(const std::string& clip, int w, int h, const std::string& cwd,
                      const std::vector<std::string>& inputArgs = {});

// The same conversion as a raw yuv420p file, for the classic command line.
void ffmpegRaw(const std::string& clip, const std::string& out, const std::string& cwd,
               const std::vector<std::string>& inputArgs = {});
