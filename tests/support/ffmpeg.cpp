/*
 * Drives the external ffmpeg program to create test clips and to produce reference planes.
 * Encoding and raw conversion only build argument lists; both pass through one runner, which adds
 * the common options and checks the exit status. The luma reader converts to a raw file first,
 * then cuts that file into frames and drops the chroma.
 */
#include "support/ffmpeg.h"

#include <gtest/gtest.h>

#include "support/frames.h"

namespace {

const std::string FFMPEG = FFMPEG_BIN;

}  // namespace

void runFfmpeg(const std::vector<std::string>& args, const std::string& cwd) {
    // A failed ASSERT leaves only this function, so callers carry on after the failure is
    // recorded.
    ASSERT_FALSE(FFMPEG.empty()) << "the ffmpeg program was not found at configure time (scripts/deps.sh test)";
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = runProcess(FFMPEG, all, cwd);
    ASSERT_EQ(r.status, 0) << "ffmpeg failed: " << r.err;
}

void encodeClip(const std::string& out, int w, int h, int frames, const std::vector<std::string>& codecArgs,
                const std::string& filters, const std::string& rate) {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=" + rate,
                                     "-frames:v", std::to_string(frames)};
    if (!filters.empty()) {
        args.insert(args.end(), {"-vf", filters});
    }
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(out);
    // The working directory is the root, so a relative output path would resolve there.
    runFfmpeg(args, "/");
}

void ffmpegRaw(const std::string& clip, const std::string& out, const std::string& cwd,
               const std::vector<std::string>& inputArgs) {
    std::vector<std::string> args = inputArgs;
    // ffmpeg applies options to the file that follows them, so the input options must come before
    // -i.
    args.insert(args.end(), {"-i", clip, "-f", "rawvideo", "-pix_fmt", "yuv420p", out});
    runFfmpeg(args, cwd);
}

LumaFrames ffmpegLuma(const std::string& clip, int w, int h, const std::string& cwd,
                      const std::vector<std::string>& inputArgs) {
    // The name is fixed, so a second call with the same folder overwrites the first result.
    const std::string raw = cwd + "/ffmpeg-luma.yuv";
    ffmpegRaw(clip, raw, cwd, inputArgs);
    const std::string data = readFile(raw);
    const size_t luma = static_cast<size_t>(w) * h;
    // Chroma sides round up: 5x3 has 15 luma and 2 * 3 * 2 = 12 chroma bytes, 27 in total.
    const size_t frame = luma + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    LumaFrames frames;
    for (size_t at = 0; at + frame <= data.size(); at += frame) {
        frames.emplace_back(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + luma));
    }
    EXPECT_EQ(data.size() % frame, 0u) << "ffmpeg's output is not whole frames of " << w << "x" << h;
    return frames;
}
