// The decoder source against the ffmpeg program: the same luma bytes for every pixel format family,
// frame selection, and every way a compressed file can go wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "input/decoderSource.h"
#include "support/ffmpeg.h"
#include "support/frames.h"

namespace {

struct Decoded {
    LumaFrames frames;
    ReadStatus last = ReadStatus::Frame;
    DecodeEnd end = DecodeEnd::Running;
    std::string message;
    int64_t framesWithErrors = 0;
    int64_t packetsRejected = 0;
    DecodedStreamInfo info;
};

// Every frame the source delivers, from `start` to the end of the stream. `early`: lent as soon as
// decoded, the frames taken back dropped, as a run on the calling thread takes them.
Decoded decodeAll(const std::string& path, int32_t start = 0, bool early = false) {
    Decoded d;
    OpenError error = OpenError::None;
    std::string message;
    std::unique_ptr<DecoderSource> source = DecoderSource::open(path, start, true, &error, &message);
    EXPECT_NE(source, nullptr) << message;
    if (source == nullptr) {
        return d;
    }
    d.info = source->info();
    std::vector<uint8_t> luma(static_cast<size_t>(d.info.width) * d.info.height, 0xAB);
    if (early && source->lendEarly()) {
        for (;;) {
            LentFrame lent;
            const ReadResult r = source->lend(&lent);
            EXPECT_LE(lent.at, static_cast<int64_t>(d.frames.size()));
            d.frames.resize(static_cast<size_t>(std::min<int64_t>(lent.at, static_cast<int64_t>(d.frames.size()))));
            d.last = r.status;
            if (r.status != ReadStatus::Frame) {
                break;
            }
            d.frames.emplace_back(lent.luma, lent.luma + luma.size());
            source->giveBack(lent.token);
        }
        const Settled settled = source->settle(static_cast<int64_t>(d.frames.size()) - 1, true);
        EXPECT_EQ(settled.final, static_cast<int64_t>(d.frames.size()));
        EXPECT_EQ(settled.next, settled.final);
    }
    while (d.last == ReadStatus::Frame) {
        const ReadResult r = source->read(luma.data());
        d.last = r.status;
        if (r.status != ReadStatus::Frame) {
            break;
        }
        EXPECT_EQ(r.bytes, static_cast<int64_t>(luma.size()));
        d.frames.push_back(luma);
    }
    d.end = source->end();
    d.message = source->endMessage();
    d.framesWithErrors = source->framesWithErrors();
    d.packetsRejected = source->packetsRejected();
    return d;
}

// Index of the first frame that differs, or -1.
int firstDifference(const LumaFrames& a, const LumaFrames& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++) {
        if (a[i] != b[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class Decoder : public ::testing::Test {
protected:
    TempDir dir;
};

struct FormatCase {
    const char* name;
    const char* file;
    int w;
    int h;
    int frames;
    std::vector<std::string> codec;
    std::string filters;
    const char* pixelFormat;  // what the decoder delivers
};

// One clip per pixel-format family: the plain-copy formats, and those converted by the scaler
// (higher bit depths, full range that is squeezed to limited, RGB, grey).
TEST_F(Decoder, LumaEqualsTheFfmpegYuv420pConversion) {
    const std::vector<FormatCase> cases = {
        {"h264 4:2:0 with B-frames", "a.mp4", 160, 96, 12, {"-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"}, "",
         "yuv420p"},
        {"h264 10-bit", "b.mkv", 160, 96, 8, {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}, "", "yuv420p10le"},
        {"hevc 10-bit", "c.mkv", 128, 64, 6,
         {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=none"}, "", "yuv420p10le"},
        {"h264 10-bit full range bt709", "d.mkv", 160, 96, 6,
         {"-c:v", "libx264", "-pix_fmt", "yuv420p10le", "-color_range", "pc", "-colorspace", "bt709"}, "",
         "yuv420p10le"},
        {"ffv1 4:2:0 flagged full range, taken as it is", "r.mkv", 160, 96, 4,
         {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-color_range", "pc"}, "", "yuv420p"},
        {"h264 4:2:2", "e.mkv", 160, 96, 6, {"-c:v", "libx264", "-pix_fmt", "yuv422p"}, "", "yuv422p"},
        {"h264 4:4:4 full range", "f.mkv", 160, 96, 6, {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-color_range", "pc"},
         "", "yuvj444p"},
        {"mjpeg full range", "g.mkv", 160, 96, 6, {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}, "", "yuvj420p"},
        {"png rgb24", "h.mkv", 160, 96, 4, {"-c:v", "png", "-pix_fmt", "rgb24"}, "", "rgb24"},
        {"ffv1 planar rgb 10-bit", "i.mkv", 160, 96, 4, {"-c:v", "ffv1", "-pix_fmt", "gbrp10le"}, "", "gbrp10le"},
        {"ffv1 grey", "j.mkv", 160, 96, 4, {"-c:v", "ffv1", "-pix_fmt", "gray"}, "", "gray"},
        {"raw nv12", "k.mkv", 160, 96, 4, {"-c:v", "rawvideo", "-pix_fmt", "nv12"}, "", "nv12"},
        {"raw nv12 full range", "l.mkv", 160, 96, 4, {"-c:v", "rawvideo", "-pix_fmt", "nv12", "-color_range", "pc"}, "",
         "nv12"},
        {"ffv1 4:4:4 12-bit", "m.mkv", 160, 96, 4, {"-c:v", "ffv1", "-pix_fmt", "yuv444p12le"}, "", "yuv444p12le"},
        {"odd size 853x479", "n.mkv", 856, 480, 3, {"-c:v", "ffv1"}, "crop=853:479:exact=1,format=yuv420p", "yuv420p"},
        {"odd size 10-bit 4:2:2", "o.mkv", 856, 480, 3, {"-c:v", "ffv1"}, "crop=853:479:exact=1,format=yuv422p10le",
         "yuv422p10le"},
        {"mpeg-2 interlaced 720x576", "p.ts", 720, 576, 6,
         {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "3M"}, "", "yuv420p"},
        {"h264 854x480", "q.mp4", 854, 480, 4, {"-c:v", "libx264", "-preset", "ultrafast"}, "", "yuv420p"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.file);
        encodeClip(clip, c.w, c.h, c.frames, c.codec, c.filters);
        const bool cropped = !c.filters.empty() && c.filters.rfind("crop", 0) == 0;
        const int w = cropped ? 853 : c.w;
        const int h = cropped ? 479 : c.h;
        const Decoded mine = decodeAll(clip);
        EXPECT_EQ(mine.info.width, w);
        EXPECT_EQ(mine.info.height, h);
        EXPECT_EQ(mine.info.pixelFormat, c.pixelFormat);
        EXPECT_EQ(mine.info.fps, 25.0);
        EXPECT_EQ(mine.end, DecodeEnd::EndOfStream) << mine.message;
        EXPECT_EQ(mine.last, ReadStatus::End);
        const LumaFrames expected = ffmpegLuma(clip, w, h, dir.path());
        ASSERT_EQ(mine.frames.size(), expected.size());
        EXPECT_EQ(mine.frames.size(), static_cast<size_t>(c.frames));
        EXPECT_EQ(firstDifference(mine.frames, expected), -1);
    }
}

// Frames are turned as the file's display matrix asks, as the ffmpeg program turns them by default:
// quarter turns either way, with and without a flip, a half turn and the two mirrors. An angle that
// is no multiple of 90 degrees is not applied and is reported. The matrices are written into the
// track header of an MP4 made without one.
TEST_F(Decoder, FramesAreTurnedAsTheDisplayMatrixAsks) {
    const int w = 96;
    const int h = 64;
    encodeClip(dir.file("plain.mp4"), w, h, 4, {"-c:v", "libx264", "-bf", "2"});
    const std::string plain = readFile(dir.file("plain.mp4"));
    // Version 0 track header: the matrix follows 44 bytes after the box type.
    const size_t matrixAt = plain.find("tkhd") + 44;
    auto be32 = [](int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                           static_cast<char>(u)};
    };
    const int32_t one = 1 << 16;
    ASSERT_EQ(plain.substr(matrixAt, 20), be32(one) + be32(0) + be32(0) + be32(0) + be32(one));

    struct TurnCase {
        const char* name;
        int32_t a, b, c, d;  // the matrix's upper 2x2, in 16.16
        bool sidesSwap;
        double unapplied;
    };
    const int32_t cos30 = 56756;  // 65536 cos 30°
    const std::vector<TurnCase> cases = {
        {"quarter turn clockwise", 0, one, -one, 0, true, 0.0},
        {"quarter turn counter-clockwise", 0, -one, one, 0, true, 0.0},
        {"transposed", 0, one, one, 0, true, 0.0},
        {"transposed the other way", 0, -one, -one, 0, true, 0.0},
        {"half turn", -one, 0, 0, -one, false, 0.0},
        {"mirrored left to right", -one, 0, 0, one, false, 0.0},
        {"upside down", one, 0, 0, -one, false, 0.0},
        {"30 degrees counter-clockwise", cos30, -one / 2, one / 2, cos30, false, 330.0},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string mp4 = plain;
        mp4.replace(matrixAt, 16, be32(c.a) + be32(c.b) + be32(0) + be32(c.c));
        mp4.replace(matrixAt + 16, 4, be32(c.d));
        const std::string clip = dir.file("turned.mp4");
        std::ofstream(clip, std::ios::binary | std::ios::trunc) << mp4;
        const Decoded mine = decodeAll(clip);
        EXPECT_EQ(mine.info.width, c.sidesSwap ? h : w);
        EXPECT_EQ(mine.info.height, c.sidesSwap ? w : h);
        EXPECT_EQ(mine.info.unappliedTurn, c.unapplied);
        const LumaFrames expected =
            c.unapplied != 0.0 ? ffmpegLuma(clip, w, h, dir.path(), {"-noautorotate"})
                               : ffmpegLuma(clip, mine.info.width, mine.info.height, dir.path());
        ASSERT_EQ(mine.frames.size(), 4u);
        ASSERT_EQ(mine.frames.size(), expected.size());
        EXPECT_EQ(firstDifference(mine.frames, expected), -1);
        if (c.unapplied == 0.0) {
            // The turn changed the frames (the clip has no symmetry that would hide a missing turn).
            EXPECT_NE(firstDifference(mine.frames, ffmpegLuma(clip, w, h, dir.path(), {"-noautorotate"})), -1);
        }
    }
}

TEST_F(Decoder, StartFrameSkipsInPresentationOrder) {
    const std::string clip = dir.file("s.mp4");
    encodeClip(clip, 96, 64, 12, {"-c:v", "libx264", "-bf", "3", "-g", "6"});
    const LumaFrames all = ffmpegLuma(clip, 96, 64, dir.path());
    ASSERT_EQ(all.size(), 12u);
    for (int32_t start : {0, 1, 5, 11, 12, 40}) {
        SCOPED_TRACE(start);
        const Decoded mine = decodeAll(clip, start);
        const LumaFrames tail(all.begin() + std::min<size_t>(start, all.size()), all.end());
        EXPECT_EQ(mine.frames, tail);
        EXPECT_EQ(mine.end, DecodeEnd::EndOfStream);
    }
}

TEST_F(Decoder, FrameRateComesFromTheStream) {
    const std::string clip = dir.file("r.mp4");
    encodeClip(clip, 64, 48, 3, {"-c:v", "libx264"}, "", "30000/1001");
    const Decoded mine = decodeAll(clip);
    EXPECT_EQ(mine.info.rateNum, 30000);
    EXPECT_EQ(mine.info.rateDen, 1001);
    EXPECT_EQ(mine.info.fps, 30000.0 / 1001.0);
    EXPECT_EQ(mine.info.frameCount, 3);
}

// Two transport streams of different sizes back to back: the frames of the first size are
// delivered, then the source stops at the first frame of the new size.
TEST_F(Decoder, SizeChangeStopsBeforeTheFirstFrameOfTheNewSize) {
    encodeClip(dir.file("a.ts"), 160, 96, 5, {"-c:v", "libx264"});
    encodeClip(dir.file("b.ts"), 128, 80, 4, {"-c:v", "libx264", "-output_ts_offset", "0.2"});
    {
        std::ofstream out(dir.file("ab.ts"), std::ios::binary);
        out << readFile(dir.file("a.ts")) << readFile(dir.file("b.ts"));
    }
    const Decoded mine = decodeAll(dir.file("ab.ts"));
    EXPECT_EQ(mine.last, ReadStatus::End);
    EXPECT_EQ(mine.end, DecodeEnd::SizeChange);
    EXPECT_EQ(mine.message, "frame 5 changes the frame size from 160x96 to 128x80");
    const LumaFrames expected = ffmpegLuma(dir.file("a.ts"), 160, 96, dir.path());
    EXPECT_EQ(mine.frames, expected);
}

// A file cut short keeps every frame that still decodes, and says it was cut.
TEST_F(Decoder, TruncatedFilesDeliverWhatDecodesAndSaySo) {
    struct Cut {
        const char* file;
        std::vector<std::string> codec;
        const char* says;
    };
    const std::vector<Cut> cuts = {
        {"t.mp4", {"-c:v", "libx264", "-g", "5", "-movflags", "+faststart"}, "video packets read"},
        {"t.mkv", {"-c:v", "libx264", "-g", "5"}, "s announced"},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.file);
        const std::string whole = dir.file(std::string("whole-") + c.file);
        encodeClip(whole, 160, 96, 20, c.codec);
        const std::string data = readFile(whole);
        const std::string cut = dir.file(c.file);
        std::ofstream(cut, std::ios::binary) << data.substr(0, data.size() * 6 / 10);
        const Decoded mine = decodeAll(cut);
        EXPECT_EQ(mine.last, ReadStatus::End);
        EXPECT_EQ(mine.end, DecodeEnd::Truncated);
        EXPECT_NE(mine.message.find(c.says), std::string::npos) << mine.message;
        EXPECT_GT(mine.frames.size(), 5u);
        EXPECT_LT(mine.frames.size(), 20u);
        EXPECT_EQ(mine.frames, ffmpegLuma(cut, 160, 96, dir.path()));
        // Lent as soon as decoded, the frames a second pass decodes again are taken back.
        const Decoded early = decodeAll(cut, 0, true);
        EXPECT_EQ(early.frames, mine.frames);
        EXPECT_EQ(early.end, mine.end);
        EXPECT_EQ(early.message, mine.message);
        // The whole file is not taken for a cut one.
        EXPECT_EQ(decodeAll(whole).end, DecodeEnd::EndOfStream);
    }

    // Nor is a whole video stream that ends before the file does: the stream picked (the default
    // one) has 2 frames beside another of 10, and the file's duration is the longer one's.
    encodeClip(dir.file("ten.mkv"), 160, 96, 10, {"-c:v", "libx264"});
    encodeClip(dir.file("two.mkv"), 160, 96, 2, {"-c:v", "libx264"}, "negate");
    runFfmpeg({"-i", "ten.mkv", "-i", "two.mkv", "-map", "0", "-map", "1", "-c", "copy", "-disposition:v:0", "0",
               "-disposition:v:1", "default", "both.mkv"},
              dir.path());
    const Decoded shortStream = decodeAll(dir.file("both.mkv"));
    EXPECT_EQ(shortStream.end, DecodeEnd::EndOfStream) << shortStream.message;
    EXPECT_EQ(shortStream.frames, ffmpegLuma(dir.file("both.mkv"), 160, 96, dir.path()));
    EXPECT_EQ(shortStream.frames.size(), 2u);
}

// Damaged packets in the middle: the decoder conceals, every frame that decodes is delivered, the
// damaged ones are counted, and the result does not depend on thread timing: it equals the
// ffmpeg program's on one decoding thread, run after run.
TEST_F(Decoder, DamagedPacketsAreConcealedCountedAndDecodedTheSameEveryRun) {
    const std::string whole = dir.file("whole.mkv");
    encodeClip(whole, 320, 192, 30, {"-c:v", "libx264", "-g", "10", "-bf", "2"});
    std::string data = readFile(whole);
    std::mt19937 random(5);
    for (int k = 0; k < 8; k++) {
        const size_t at = data.size() * (30 + 5 * k) / 100;
        for (size_t i = 0; i < 40; i++) {
            data[at + i] = static_cast<char>(random() & 0xFF);
        }
    }
    const std::string damaged = dir.file("damaged.mkv");
    std::ofstream(damaged, std::ios::binary) << data;
    // No frame is lost here, so the constant-rate output of ffmpeg repeats none.
    const LumaFrames expected = ffmpegLuma(damaged, 320, 192, dir.path(), {"-threads", "1"});
    ASSERT_EQ(expected.size(), 30u);
    // Frames handed on before the damage shows are not delivered twice by the second pass, also
    // when the run starts past frame 0; frames lent before they were final are taken back.
    const std::pair<int32_t, bool> runs[] = {{0, false}, {0, false}, {0, false}, {3, false},
                                             {0, true},  {0, true},  {0, true},  {3, true}};
    for (const auto& [start, early] : runs) {
        SCOPED_TRACE(::testing::Message() << "start " << start << (early ? ", lent early" : ""));
        const Decoded mine = decodeAll(damaged, start, early);
        EXPECT_EQ(mine.end, DecodeEnd::EndOfStream) << mine.message;
        EXPECT_GT(mine.framesWithErrors + mine.packetsRejected, 0);
        const LumaFrames tail(expected.begin() + start, expected.end());
        ASSERT_EQ(mine.frames.size(), tail.size());
        EXPECT_EQ(firstDifference(mine.frames, tail), -1);
    }
}

TEST_F(Decoder, FilesThatCannotBeDecodedAreRefusedWithTheReason) {
    encodeClip(dir.file("v.avi"), 64, 48, 3, {"-c:v", "mpeg4"});
    std::string avi = readFile(dir.file("v.avi"));
    for (size_t at = avi.find("FMP4"); at != std::string::npos; at = avi.find("FMP4", at)) {
        avi.replace(at, 4, "QQQQ");
    }
    std::ofstream(dir.file("unknown.avi"), std::ios::binary) << avi;
    runFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", dir.file("audio.wav")}, dir.path());
    std::ofstream(dir.file("text.mp4")) << "not a video\n";
    std::ofstream(dir.file("empty.mkv"));
    // An MP4 recording that stopped before its index (written last) was: every byte up to the index.
    encodeClip(dir.file("whole.mp4"), 64, 48, 10, {"-c:v", "libx264"});
    const std::string mp4 = readFile(dir.file("whole.mp4"));
    const size_t index = mp4.find("moov");
    ASSERT_NE(index, std::string::npos);
    ASSERT_GT(index, mp4.find("mdat"));
    std::ofstream(dir.file("cut.mp4"), std::ios::binary) << mp4.substr(0, index - 4);
    struct Refusal {
        const char* file;
        OpenError error;
        const char* reason;
    };
    const std::vector<Refusal> refusals = {
        {"missing.mp4", OpenError::CannotOpen, "cannot open: No such file or directory"},
        {"text.mp4", OpenError::NotRecognised, "not a video file that can be decoded (no demuxer recognises it)"},
        {"empty.mkv", OpenError::NotRecognised, "the file is empty"},
        {"cut.mp4", OpenError::NotRecognised,
         "recognised as QuickTime / MOV, but its header cannot be read (Invalid data found when processing input): "
         "damaged, or cut before its index was written"},
        {"audio.wav", OpenError::NoVideoStream, "the file has no video stream"},
        {"unknown.avi", OpenError::UnsupportedCodec, "no decoder for the video codec 'none' (tag QQQQ)"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.file);
        OpenError error = OpenError::None;
        std::string message;
        const std::string path = dir.file(r.file);
        EXPECT_EQ(DecoderSource::open(path, 0, true, &error, &message), nullptr);
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(message, path + ": " + r.reason);
    }
}

// Closing the source while its decoding thread waits for room in the queue.
TEST_F(Decoder, ClosesWhileTheDecoderIsAhead) {
    const std::string clip = dir.file("long.mkv");
    encodeClip(clip, 64, 48, 40, {"-c:v", "libx264"});
    OpenError error = OpenError::None;
    std::string message;
    std::unique_ptr<DecoderSource> source = DecoderSource::open(clip, 0, true, &error, &message);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> luma(64 * 48);
    EXPECT_EQ(source->read(luma.data()).status, ReadStatus::Frame);
    source.reset();
}

}  // namespace
