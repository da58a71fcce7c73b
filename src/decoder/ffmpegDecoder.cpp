// The FFmpeg decoder, built as a module of its own that lumaqc loads only when an input is compressed:
// a run over raw frames does not pay for loading FFmpeg's libraries and the dozens they pull in.
#include "app/decoderSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "decoder/fdInput.h"
#include "decoder/picture.h"

namespace {

// Decoded frames waiting for the analysis: enough to ride out a slow frame on either side, few
// enough that 4K frames stay cheap.
constexpr size_t QUEUE_SLOTS = 4;
// ... and at most this many bytes of them (always one frame at least), so that a large picture does
// not multiply the queue's memory.
constexpr size_t QUEUE_BYTES = size_t{64} << 20;

// Frames held back beyond the decoder's reorder depth while frame threads decode (see holdBack).
constexpr size_t HOLD_MARGIN = 3;

// Scaler flags of the conversion that the ffmpeg program inserts to reach yuv420p.
constexpr int SCALER_FLAGS = SWS_BICUBIC;

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The QuickTime family's demuxer (MP4, MOV, ...), whose index may come after the frames.
bool isQuickTime(const AVInputFormat* format) { return std::strstr(format->name, "mp4") != nullptr; }

struct Slot {
    std::vector<uint8_t> luma;
    bool hadErrors = false;
    int64_t rejectedBefore = 0;  // packets the decoder rejected since the previous delivered frame
};

// How decoding goes on after a step.
enum class Step { Go, Stop, Restart };

// "HH:MM:SS.fraction" (a per-stream duration tag some containers carry) in seconds, or -1.
double parseDurationTag(const char* text) {
    int hours = 0;
    int minutes = 0;
    double seconds = 0.0;
    if (text == nullptr || std::sscanf(text, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
        return -1.0;
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

}  // namespace

struct FfmpegState {
    std::string path;
    int32_t start = 0;
    bool rewindable = true;  // a file, which can be read again; false for a stream
    int fd = -1;             // this decoder's duplicate of the input's descriptor
    int64_t maxPixels = 0;   // 0: no limit
    DecodedStreamInfo info;

    FdReader reader;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* converted = nullptr;  // the scaler's yuv420p output
    SwsContext* scaler = nullptr;
    int scalerFormat = AV_PIX_FMT_NONE;
    int scalerRange = AVCOL_RANGE_UNSPECIFIED;
    int stream = -1;
    Turn turn = Turn::None;   // applied to every frame, as decided by the first
    int32_t decodedWidth = 0;  // the first frame's size before the turn
    int32_t decodedHeight = 0;

    // Decoding thread only (and open() before the thread starts).
    bool singleThreaded = false;  // decoding again on one thread after an error showed up
    bool errorSeen = false;       // this pass met a decode error, a rejected packet or a cut packet
    int64_t decoded = 0;          // frames received from the decoder in this pass
    int64_t released = 0;         // frames handed on for good (from `start`); a new pass skips them
    int64_t pendingRejected = 0;  // packets rejected since the previous delivered frame
    int64_t videoPackets = 0;
    int64_t lastPacketEnd = AV_NOPTS_VALUE;  // latest pts + duration of a video packet
    bool corruptPacket = false;   // the demuxer flagged a packet as incomplete
    std::deque<Slot> held;        // decoded frames not yet handed on (frame-threaded pass)
    DecodeEnd stopReason = DecodeEnd::Running;
    std::string stopMessage;
    LogFindings log;              // of this pass (and of the open before the thread starts)
    int64_t nominalStep = 0;      // one frame period in the stream's time base, 0 when unknown
    int64_t lastTimestamp = AV_NOPTS_VALUE;  // of the previous decoded frame
    int64_t lastDuration = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Slot> ready;
    std::vector<Slot> spare;
    bool sized = false;
    bool finished = false;
    bool stopping = false;
    DecodeEnd end = DecodeEnd::Running;
    std::string endMessage;
    int64_t total = 0;             // frames decoded when the stream ended
    int64_t framesWithErrors = 0;  // over delivered frames
    int64_t packetsRejected = 0;
    size_t readyLimit = QUEUE_SLOTS;  // frames the queue holds, from the frame size
    std::vector<FrameGap> gaps;       // of this pass

    std::thread worker;

    ~FfmpegState() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (worker.joinable()) {
            worker.join();
        }
        closeInput();
        sws_freeContext(scaler);
        av_frame_free(&converted);
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (fd >= 0) {
            ::close(fd);
        }
    }

    void closeInput() {
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        closeFdIo(&io);
    }

    // "the picture size WxH ... --max-pixels" for a size over the limit, or the library's own limit.
    std::string sizeRefusal(int64_t width, int64_t height) const {
        if (maxPixels > 0 && width * height > maxPixels) {
            return pictureSizeRefusal(width, height, maxPixels);
        }
        return "the picture size " + std::to_string(width) + "x" + std::to_string(height) +
               " is larger than FFmpeg's decoders accept";
    }

    // Opens the file through its descriptor (from its start when it is a regular file, which can
    // then be read out of order and again), picks its best video stream and opens a decoder for it:
    // on all cores with frame threading, or on one thread. The name only guides the guess of the
    // format: it is never opened, so it is never a URL ("concat:a.mp4") nor a pattern ("x%d.png").
    // Returns the failure and its reason, or OpenError::None.
    OpenError openInput(bool oneThread, std::string* reason) {
        struct stat file {};
        if (rewindable && ::fstat(fd, &file) == 0 && file.st_size == 0) {
            *reason = "the file is empty";
            return OpenError::NotRecognised;
        }
        reader = FdReader{fd, rewindable, 0, 0};
        io = openFdIo(&reader);
        format = avformat_alloc_context();
        if (io == nullptr || format == nullptr) {
            *reason = "out of memory";
            return OpenError::CannotOpen;
        }
        format->pb = io;
        // Only local files are read where a playlist or a reference inside the file names other
        // inputs, and an image name is that one image, never a sequence.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
        av_dict_set(&options, "pattern_type", "none", 0);
        int ret = avformat_open_input(&format, path.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (ret < 0) {
            return openFailure(ret, reason);
        }
        // The decoders that probe the stream parameters keep to the size limit too.
        std::vector<AVDictionary*> streamOptions(format->nb_streams, nullptr);
        for (AVDictionary*& o : streamOptions) {
            if (maxPixels > 0) {
                av_dict_set_int(&o, "max_pixels", maxPixels, 0);
            }
        }
        ret = avformat_find_stream_info(format, streamOptions.empty() ? nullptr : streamOptions.data());
        for (AVDictionary*& o : streamOptions) {
            av_dict_free(&o);
        }
        if (ret < 0) {
            *reason = "cannot read the stream parameters: " + avErrorText(ret);
            return OpenError::NotRecognised;
        }
        const AVCodec* codec = nullptr;
        ret = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (ret == AVERROR_STREAM_NOT_FOUND) {
            *reason = "the file has no video stream";
            return OpenError::NoVideoStream;
        }
        if (ret < 0 || codec == nullptr) {
            // A video stream exists but no decoder handles its codec.
            const int found = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            *reason = "no decoder for the video codec";
            if (found >= 0) {
                const AVCodecParameters* par = format->streams[found]->codecpar;
                char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
                av_fourcc_make_string(tag, par->codec_tag);
                *reason += std::string(" '") + avcodec_get_name(par->codec_id) + "' (tag " + tag + ")";
            }
            return OpenError::UnsupportedCodec;
        }
        stream = ret;
        AVStream* st = format->streams[ret];
        const int64_t declared = static_cast<int64_t>(st->codecpar->width) * st->codecpar->height;
        if (maxPixels > 0 && declared > maxPixels) {
            *reason = sizeRefusal(st->codecpar->width, st->codecpar->height);
            return OpenError::TooLarge;
        }
        // A size the probing decoder refused leaves the stream without one.
        if (declared == 0 && log.refusedWidth > 0) {
            *reason = sizeRefusal(log.refusedWidth, log.refusedHeight);
            return OpenError::TooLarge;
        }
        decoder = avcodec_alloc_context3(codec);
        if (decoder == nullptr || avcodec_parameters_to_context(decoder, st->codecpar) < 0) {
            *reason = "cannot set up the decoder";
            return OpenError::UnsupportedCodec;
        }
        decoder->pkt_timebase = st->time_base;
        // Frame threading on every core (the library's choice of count); one thread when asked.
        decoder->thread_count = oneThread ? 1 : 0;
        decoder->thread_type = oneThread ? 0 : FF_THREAD_FRAME | FF_THREAD_SLICE;
        // The threaded pass does not conceal: a detected error fails its own frame, and since frame
        // threads finish in decoding order, that failure comes out before any frame decoded after
        // it, i.e. before any frame that can refer to the damaged one. The pass on one thread
        // conceals as the decoder does by default.
        if (!oneThread) {
            decoder->err_recognition |= AV_EF_EXPLODE;
        }
        if (maxPixels > 0) {
            decoder->max_pixels = maxPixels;
        }
        ret = avcodec_open2(decoder, codec, nullptr);
        if (ret < 0) {
            *reason = std::string("cannot open the ") + codec->name + " decoder: " + avErrorText(ret);
            return OpenError::UnsupportedCodec;
        }
        return OpenError::None;
    }

    // Why avformat_open_input failed with `ret`: what the library's log explains (a picture size
    // refused, a playlist entry refused or unreadable), an empty input, else the error itself.
    OpenError openFailure(int ret, std::string* reason) const {
        if (log.refusedWidth > 0) {
            *reason = sizeRefusal(log.refusedWidth, log.refusedHeight);
            return OpenError::TooLarge;
        }
        if (!log.refusedEntry.empty()) {
            *reason = "a playlist entry outside the allowed files (local media files) was refused: " + log.refusedEntry;
            return OpenError::CannotOpen;
        }
        if (!log.failedEntry.empty()) {
            *reason = "the playlist entry " + log.failedEntry + " cannot be read";
            return OpenError::CannotOpen;
        }
        if (!rewindable && reader.bytesRead == 0 && (ret == AVERROR_EOF || ret == AVERROR_INVALIDDATA)) {
            *reason = "the input is empty";
            return OpenError::NotRecognised;
        }
        // Errors of the system (no permission, a read error) say why; anything else means the
        // content was not understood.
        if (ret == AVERROR_INVALIDDATA || ret == AVERROR_EOF || ret == AVERROR_DEMUXER_NOT_FOUND) {
            *reason = unreadableHeader(ret);
            return OpenError::NotRecognised;
        }
        // The raw video demuxer (picked by a .yuv name) refuses to guess a frame size.
        if (ret == AVERROR(EINVAL)) {
            *reason = "cannot be decoded without its frame size (a raw YUV file needs WIDTH and HEIGHT)";
            return OpenError::NotRecognised;
        }
        *reason = "cannot open: " + avErrorText(ret);
        return OpenError::CannotOpen;
    }

    // Why a file's header could not be read. A file whose first bytes a demuxer claims with
    // certainty (an MP4 recording cut before its index was written, say) is named as that format
    // with the reason; anything else was recognised by no demuxer. Only a file is probed again: a
    // stream's bytes are gone.
    std::string unreadableHeader(int openError) const {
        const std::string unknown = "not a video file that can be decoded (no demuxer recognises it)";
        if (!rewindable) {
            return unknown;
        }
        FdReader again{fd, true, 0, 0};
        AVIOContext* probe = openFdIo(&again);
        if (probe == nullptr) {
            return unknown;
        }
        const AVInputFormat* guess = nullptr;
        const int score = av_probe_input_buffer2(probe, &guess, path.c_str(), nullptr, 0, 0);
        closeFdIo(&probe);
        if (guess == nullptr || score < AVPROBE_SCORE_MAX) {
            return unknown;
        }
        const char* name = guess->long_name != nullptr ? guess->long_name : guess->name;
        std::string text = std::string("recognised as ") + name + ", but its header cannot be read (" +
                           avErrorText(openError) + ")";
        if (isQuickTime(guess)) {
            text += ": damaged, or cut before its index was written";
        } else {
            text += ": damaged or cut short";
        }
        return text;
    }

    void finish(DecodeEnd why, const std::string& message) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (finished) {
                return;
            }
            finished = true;
            total = decoded;
            end = why;
            endMessage = message;
        }
        changed.notify_all();
    }

    bool stopRequested() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    // Writes the frame's luma, converted to 8-bit 4:2:0 luma where needed and turned for display,
    // into `out` (width x height bytes as displayed). Returns false with a message when the
    // conversion cannot be made.
    bool extractLuma(const AVFrame* in, uint8_t* out, std::string* message) {
        const int w = in->width;
        const int h = in->height;
        const uint8_t* src = in->data[0];
        int stride = in->linesize[0];
        if (!lumaIsFinal(in)) {
            if (!convert(in, message)) {
                return false;
            }
            src = converted->data[0];
            stride = converted->linesize[0];
        }
        if (turn != Turn::None) {
            turnPlane(src, stride, w, h, turn, out);
            return true;
        }
        for (int y = 0; y < h; y++) {
            std::memcpy(out + static_cast<size_t>(y) * w, src + static_cast<ptrdiff_t>(y) * stride,
                        static_cast<size_t>(w));
        }
        return true;
    }

    // Converts the frame to yuv420p the way the ffmpeg program's automatic scale filter does: a
    // bicubic scaler at the same size, MPEG-2 chroma siting on the yuv420p side, the frame's range
    // (full or limited) on the input side and limited range on the output, and per frame the frame's
    // colour matrix.
    bool convert(const AVFrame* in, std::string* message) {
        const int range = in->color_range;
        if (scaler == nullptr || scalerFormat != in->format || scalerRange != range) {
            sws_freeContext(scaler);
            scaler = sws_alloc_context();
            scalerFormat = in->format;
            scalerRange = range;
            if (scaler == nullptr) {
                *message = "out of memory";
                return false;
            }
            av_opt_set_int(scaler, "srcw", in->width, 0);
            av_opt_set_int(scaler, "srch", in->height, 0);
            av_opt_set_int(scaler, "src_format", in->format, 0);
            av_opt_set_int(scaler, "dstw", in->width, 0);
            av_opt_set_int(scaler, "dsth", in->height, 0);
            av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
            av_opt_set_int(scaler, "sws_flags", SCALER_FLAGS, 0);
            av_opt_set_int(scaler, "dst_v_chr_pos", 128, 0);
            if (range != AVCOL_RANGE_UNSPECIFIED) {
                av_opt_set_int(scaler, "src_range", range == AVCOL_RANGE_JPEG ? 1 : 0, 0);
            }
            if (sws_init_context(scaler, nullptr, nullptr) < 0) {
                sws_freeContext(scaler);
                scaler = nullptr;
                const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(in->format));
                *message = std::string("cannot convert pixel format ") + (name != nullptr ? name : "?") +
                           " to yuv420p";
                return false;
            }
        }
        int* invTable = nullptr;
        int* table = nullptr;
        int srcFull = 0;
        int dstFull = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        sws_getColorspaceDetails(scaler, &invTable, &srcFull, &table, &dstFull, &brightness, &contrast,
                                 &saturation);
        const int* matrix = matrixOf(in);
        sws_setColorspaceDetails(scaler, matrix, srcFull, matrix, dstFull, brightness, contrast, saturation);
        if (converted == nullptr) {
            converted = av_frame_alloc();
            if (converted == nullptr) {
                *message = "out of memory";
                return false;
            }
            converted->format = AV_PIX_FMT_YUV420P;
            converted->width = in->width;
            converted->height = in->height;
            if (av_frame_get_buffer(converted, 0) < 0) {
                *message = "out of memory";
                return false;
            }
        }
        const int rows = sws_scale(scaler, in->data, in->linesize, 0, in->height, converted->data,
                                   converted->linesize);
        if (rows != in->height) {
            *message = "the pixel format conversion failed";
            return false;
        }
        return true;
    }

    // Moves a frame into the queue of the analysis, waiting for room. False when the source closes.
    bool handOn(Slot slot) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stopping || ready.size() < readyLimit; });
            if (stopping) {
                return false;
            }
            ready.push_back(std::move(slot));
        }
        released++;
        changed.notify_all();
        return true;
    }

    // With frame threading, concealing a damaged frame can let the frames that refer to it read
    // pictures still being decoded, so the outcome would depend on timing. The threaded pass stops
    // at the first sign of damage and the file is decoded again on one thread; frames are also held
    // back by more than the reorder depth, as a margin, before they are handed on for good.
    size_t holdBack() const {
        return singleThreaded ? 0 : static_cast<size_t>(std::max(decoder->has_b_frames, 0)) + HOLD_MARGIN;
    }

    Step handOnHeld(size_t keep) {
        while (held.size() > keep) {
            Slot slot = std::move(held.front());
            held.pop_front();
            if (!handOn(std::move(slot))) {
                return Step::Stop;
            }
        }
        return Step::Go;
    }

    Step noteError() {
        errorSeen = true;
        return singleThreaded ? Step::Go : Step::Restart;
    }

    // Records a gap when the frame comes more than one and a half frame periods after the one
    // before: the previous frame's own duration when known, else the stream's frame period.
    void noteGap(int64_t index, const AVFrame* in) {
        const int64_t at = in->best_effort_timestamp;
        const int64_t step = lastDuration > 0 ? lastDuration : nominalStep;
        int64_t distance = 0;
        if (at != AV_NOPTS_VALUE && lastTimestamp != AV_NOPTS_VALUE && step > 0 &&
            !__builtin_sub_overflow(at, lastTimestamp, &distance) && distance > step && distance - step > step / 2) {
            const int64_t periods = distance / step + (distance % step >= (step + 1) / 2 ? 1 : 0);
            std::lock_guard<std::mutex> lock(mutex);
            gaps.push_back(FrameGap{index, periods - 1});
        }
        if (at != AV_NOPTS_VALUE) {
            lastTimestamp = at;
            lastDuration = in->pkt_duration;
        }
    }

    // Takes one decoded frame.
    Step take(const AVFrame* in) {
        const int64_t index = decoded++;
        if (!sized) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                turn = turnOf(displayMatrix(in, format->streams[stream]), &info.unappliedTurn);
                decodedWidth = in->width;
                decodedHeight = in->height;
                const size_t bytes = std::max<size_t>(static_cast<size_t>(in->width) * in->height, 1);
                readyLimit = std::clamp<size_t>(QUEUE_BYTES / bytes, 1, QUEUE_SLOTS);
                info.width = swapsSides(turn) ? in->height : in->width;
                info.height = swapsSides(turn) ? in->width : in->height;
                const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(in->format));
                info.pixelFormat = name != nullptr ? name : "unknown";
                sized = true;
            }
            changed.notify_all();
        } else if (in->width != decodedWidth || in->height != decodedHeight) {
            stopReason = DecodeEnd::SizeChange;
            stopMessage = "frame " + std::to_string(index) + " changes the frame size from " +
                          std::to_string(decodedWidth) + "x" + std::to_string(decodedHeight) + " to " +
                          std::to_string(in->width) + "x" + std::to_string(in->height);
            return Step::Stop;
        }
        noteGap(index, in);
        const bool hadErrors = (in->flags & AV_FRAME_FLAG_CORRUPT) != 0 || in->decode_error_flags != 0;
        if (hadErrors && noteError() == Step::Restart) {
            return Step::Restart;
        }
        if (index < start + released) {
            pendingRejected = 0;
            return Step::Go;
        }
        Slot slot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                slot = std::move(spare.back());
                spare.pop_back();
            }
        }
        slot.luma.resize(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
        std::string message;
        if (!extractLuma(in, slot.luma.data(), &message)) {
            stopReason = DecodeEnd::Failed;
            stopMessage = "frame " + std::to_string(index) + ": " + message;
            return Step::Stop;
        }
        slot.hadErrors = hadErrors;
        slot.rejectedBefore = pendingRejected;
        pendingRejected = 0;
        held.push_back(std::move(slot));
        return handOnHeld(holdBack());
    }

    // Sends one packet (null: end of stream) and takes every frame the decoder returns.
    Step decodePacket(const AVPacket* pkt) {
        const int sent = avcodec_send_packet(decoder, pkt);
        if (sent < 0 && sent != AVERROR_EOF) {
            pendingRejected++;
            if (noteError() == Step::Restart) {
                return Step::Restart;
            }
        }
        for (;;) {
            const int got = avcodec_receive_frame(decoder, frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return Step::Go;
            }
            if (got < 0) {
                // A frame that failed to decode; the frames behind it still come out.
                pendingRejected++;
                if (noteError() == Step::Restart) {
                    return Step::Restart;
                }
                continue;
            }
            const Step step = take(frame);
            av_frame_unref(frame);
            if (step != Step::Go) {
                return step;
            }
        }
    }

    // Why the demuxer stopped delivering packets: the end of the file, a cut, or a read failure.
    DecodeEnd endOfInput(int demuxed, std::string* message) {
        const bool ioError = format->pb != nullptr && format->pb->error < 0 && format->pb->error != AVERROR_EOF;
        if (ioError || (demuxed != AVERROR_EOF && demuxed != AVERROR_INVALIDDATA)) {
            *message = "reading the file failed after " + std::to_string(decoded) +
                       " decoded frames: " + avErrorText(ioError ? format->pb->error : demuxed);
            return DecodeEnd::ReadFailed;
        }
        const AVStream* st = format->streams[stream];
        const int64_t announced = st->nb_frames;
        // An MP4 or MOV written with its index last reaches a stream's reader only after its frames
        // went by, and a stream cannot go back to them.
        if (!rewindable && videoPackets == 0 && announced > 0 && isQuickTime(format->iformat)) {
            *message = "this MP4/MOV has its index after its frames, which cannot be read from a stream: give the "
                       "file's name, or write it with -movflags +faststart";
            return DecodeEnd::Truncated;
        }
        if (demuxed == AVERROR_INVALIDDATA || corruptPacket || (announced > 0 && videoPackets < announced)) {
            *message = "the file is truncated or damaged: " + std::to_string(videoPackets) +
                       (announced > 0 ? " of " + std::to_string(announced) : std::string()) +
                       " video packets read, " + std::to_string(decoded) + " frames decoded";
            return DecodeEnd::Truncated;
        }
        // Without a packet count, the stream's announced duration tells a cut file: the packets
        // must reach to within two frame periods of its end. A duration guessed from the bit rate
        // tells nothing.
        if (announced <= 0 && lastPacketEnd != AV_NOPTS_VALUE &&
            format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            const double base = av_q2d(st->time_base);
            // The stream's own duration tag first: the stream's duration field may hold the whole
            // file's, which is longer than the video where other streams run on.
            const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0);
            double duration = tag != nullptr ? parseDurationTag(tag->value) : -1.0;
            if (duration <= 0.0 && st->duration > 0) {
                duration = st->duration * base;
            } else if (duration <= 0.0 && format->nb_streams == 1 && format->duration > 0) {
                duration = format->duration / static_cast<double>(AV_TIME_BASE);
            }
            const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
            const double reached = (lastPacketEnd - first) * base;
            const double period = info.fps > 0.0 ? 1.0 / info.fps : 0.1;
            if (duration > 0.0 && reached < duration - 2.0 * period) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "the file is truncated: video packets reach %.3f s of the %.3f s announced, ", reached,
                              duration);
                *message = text + std::to_string(decoded) + " frames decoded";
                return DecodeEnd::Truncated;
            }
        }
        // A demuxer that met the end of the file inside an element (a Matroska cluster cut short)
        // lost the packets there, even where those it delivered reach the announced duration.
        if (log.endedInsideElement) {
            *message = "the file is truncated or damaged: " + std::to_string(videoPackets) + " video packets read, " +
                       std::to_string(decoded) + " frames decoded";
            return DecodeEnd::Truncated;
        }
        return DecodeEnd::EndOfStream;
    }

    // One pass over the file. Returns Restart when a frame-threaded pass met an error.
    Step decodeFile(DecodeEnd* why, std::string* message) {
        int demuxed = 0;
        while (!stopRequested()) {
            demuxed = av_read_frame(format, packet);
            if (demuxed == AVERROR(EAGAIN)) {
                continue;
            }
            if (demuxed < 0) {
                break;
            }
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            videoPackets++;
            if (packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE) {
                const int64_t at = (packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts) + packet->duration;
                lastPacketEnd = lastPacketEnd == AV_NOPTS_VALUE ? at : std::max(lastPacketEnd, at);
            }
            Step step = Step::Go;
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
                corruptPacket = true;
                step = noteError();
            }
            if (step == Step::Go) {
                step = decodePacket(packet);
            }
            av_packet_unref(packet);
            if (step == Step::Restart) {
                return step;
            }
            if (step == Step::Stop) {
                *why = stopReason;
                *message = stopMessage;
                return Step::Stop;
            }
        }
        if (stopRequested()) {
            *why = DecodeEnd::Running;
            return Step::Stop;
        }
        const Step step = decodePacket(nullptr);
        if (step != Step::Go) {
            *why = stopReason;
            *message = stopMessage;
            return step;
        }
        *why = endOfInput(demuxed, message);
        return Step::Go;
    }

    void run() {
        const LogWatch watch(&log);
        try {
            for (;;) {
                DecodeEnd why = DecodeEnd::EndOfStream;
                std::string message;
                const Step step = decodeFile(&why, &message);
                if (step == Step::Restart) {
                    if (!restartOnOneThread()) {
                        return;
                    }
                    continue;
                }
                if (why == DecodeEnd::Running) {
                    return;  // the source is closing
                }
                // A frame-threaded pass that ends early (size change, failure) hands on only what the
                // errors cannot have touched: errors there mean one more pass on one thread.
                if (errorSeen && !singleThreaded) {
                    if (!restartOnOneThread()) {
                        return;
                    }
                    continue;
                }
                if (handOnHeld(0) == Step::Stop) {
                    return;
                }
                finish(why, message);
                return;
            }
        } catch (const std::bad_alloc&) {
            finish(DecodeEnd::Failed, "out of memory");
        }
    }

    // Drops the held frames and opens the file again for a pass on one thread; frames already handed
    // on are decoded again but skipped.
    bool restartOnOneThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (Slot& slot : held) {
                spare.push_back(std::move(slot));
            }
        }
        held.clear();
        closeInput();
        singleThreaded = true;
        errorSeen = false;
        decoded = 0;
        pendingRejected = 0;
        videoPackets = 0;
        lastPacketEnd = AV_NOPTS_VALUE;
        corruptPacket = false;
        log = LogFindings{};
        lastTimestamp = AV_NOPTS_VALUE;
        lastDuration = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            gaps.clear();
        }
        std::string reason;
        if (openInput(true, &reason) != OpenError::None) {
            finish(DecodeEnd::Failed, "reopening the file failed: " + reason);
            return false;
        }
        return true;
    }
};

// The decoder behind DecoderSource's interface.
class FfmpegDecoder final : public DecoderSource {
public:
    explicit FfmpegDecoder(std::unique_ptr<FfmpegState> state) : state_(std::move(state)) {}
    ~FfmpegDecoder() override = default;
    const DecodedStreamInfo& info() const override;
    ReadResult read(uint8_t* luma) override;
    DecodeEnd end() const override;
    std::string endMessage() const override;
    int64_t framesWithErrors() const override;
    int64_t packetsRejected() const override;
    int64_t framesInStream() const override;
    std::vector<FrameGap> gaps() const override;

private:
    std::unique_ptr<FfmpegState> state_;
};

// The module's entry point, looked up by name when the module is loaded (see FfmpegDecoder::open).
extern "C" __attribute__((visibility("default"))) const int lumaqcDecoderInterface = LUMAQC_DECODER_INTERFACE;

extern "C" __attribute__((visibility("default"))) DecoderSource* lumaqcOpenDecoder(const DecodeRequest& request,
                                                                                   OpenError* error,
                                                                                   std::string* message) {
    auto fail = [&](OpenError why, const std::string& reason) -> DecoderSource* {
        *error = why;
        *message = request.path + ": " + reason;
        return nullptr;
    };
    auto state = std::make_unique<FfmpegState>();
    state->path = request.path;
    state->start = request.start;
    state->rewindable = request.rewindable;
    state->singleThreaded = !request.rewindable;
    state->maxPixels = request.maxPixels;
    state->fd = ::fcntl(request.fd, F_DUPFD_CLOEXEC, 0);
    if (state->fd < 0) {
        return fail(OpenError::CannotOpen, std::string("cannot open: ") + std::strerror(errno));
    }
    std::string reason;
    OpenError opened = OpenError::None;
    {
        // The library's own diagnostics would interleave with the report; every failure is summed
        // up in one line instead, with what the log explained.
        const LogWatch watch(&state->log);
        opened = state->openInput(!request.rewindable, &reason);
    }
    if (opened != OpenError::None) {
        return fail(opened, reason);
    }
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (state->packet == nullptr || state->frame == nullptr) {
        return fail(OpenError::CannotOpen, "out of memory");
    }

    AVStream* st = state->format->streams[state->stream];
    DecodedStreamInfo& info = state->info;
    const AVRational rate = av_guess_frame_rate(state->format, st, nullptr);
    if (rate.num > 0 && rate.den > 0) {
        info.rateNum = rate.num;
        info.rateDen = rate.den;
        info.fps = av_q2d(rate);
    }
    info.frameCount = st->nb_frames > 0 ? st->nb_frames : -1;
    if (rate.num > 0 && rate.den > 0) {
        state->nominalStep = av_rescale_q(1, av_inv_q(rate), st->time_base);
    }
    info.container = state->format->iformat->name;
    info.codec = state->decoder->codec->name;

    FfmpegState* raw = state.get();
    state->worker = std::thread([raw] { raw->run(); });
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&] { return state->sized || state->finished; });
        if (!state->sized) {
            const std::string why = state->endMessage;
            lock.unlock();
            return fail(OpenError::NoFrame, why.empty() ? "no video frame could be decoded"
                                                        : "no video frame could be decoded: " + why);
        }
    }
    return new FfmpegDecoder(std::move(state));
}

const DecodedStreamInfo& FfmpegDecoder::info() const { return state_->info; }

ReadResult FfmpegDecoder::read(uint8_t* luma) {
    FfmpegState& s = *state_;
    ReadResult result;
    Slot slot;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait(lock, [&] { return !s.ready.empty() || s.finished; });
        if (s.ready.empty()) {
            // A size change ends the frames of this size as the end of a stream would; failures
            // are read errors.
            if (s.end == DecodeEnd::ReadFailed || s.end == DecodeEnd::Failed) {
                result.status = ReadStatus::Error;
                result.error = EIO;
            } else {
                result.status = ReadStatus::End;
            }
            return result;
        }
        slot = std::move(s.ready.front());
        s.ready.pop_front();
    }
    s.changed.notify_all();
    std::memcpy(luma, slot.luma.data(), slot.luma.size());
    result.bytes = static_cast<int64_t>(slot.luma.size());
    std::lock_guard<std::mutex> lock(s.mutex);
    s.framesWithErrors += slot.hadErrors ? 1 : 0;
    s.packetsRejected += slot.rejectedBefore;
    s.spare.push_back(std::move(slot));
    return result;
}

DecodeEnd FfmpegDecoder::end() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ready.empty() ? state_->end : DecodeEnd::Running;
}

std::string FfmpegDecoder::endMessage() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->endMessage;
}

int64_t FfmpegDecoder::framesWithErrors() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->framesWithErrors;
}

int64_t FfmpegDecoder::packetsRejected() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->packetsRejected;
}

int64_t FfmpegDecoder::framesInStream() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->total;
}

std::vector<FrameGap> FfmpegDecoder::gaps() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->gaps;
}
