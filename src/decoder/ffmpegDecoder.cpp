// The FFmpeg decoder, built as a module of its own that lumaqc loads only when an input is compressed:
// a run over raw frames does not pay for loading FFmpeg's libraries and the dozens they pull in. This
// half is the decoding thread: packets in, frames converted to luma and queued for read().
#include "decoder/ffmpegState.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}


namespace {

// Frames held back beyond the decoder's reorder depth while frame threads decode (see holdBack).
constexpr int64_t HOLD_MARGIN = 3;

// Scaler flags of the conversion that the ffmpeg program inserts to reach yuv420p.
constexpr int SCALER_FLAGS = SWS_BICUBIC;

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

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool isQuickTime(const AVInputFormat* format) { return std::strstr(format->name, "mp4") != nullptr; }

FfmpegState::~FfmpegState() {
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

void FfmpegState::closeInput() {
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    closeFdIo(&io);
}

void FfmpegState::finish(DecodeEnd why, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (finished) {
            return;
        }
        takeBackUnfinal();
        finished = true;
        total = decoded;
        end = why;
        endMessage = message;
    }
    changed.notify_all();
}

bool FfmpegState::stopRequested() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

bool FfmpegState::extractLuma(const AVFrame* in, uint8_t* out, std::string* message) {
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

bool FfmpegState::convert(const AVFrame* in, std::string* message) {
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
    useMatrix(scaler, matrixOf(in));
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

bool FfmpegState::handOn(Slot slot) {
    const int64_t hold = holdBack();
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping) {
        return false;
    }
    ready.push_back(std::move(slot));
    handedOn++;
    finalFrames = std::max(finalFrames, handedOn - hold);
    released = finalFrames;
    lock.unlock();
    changed.notify_all();
    lock.lock();
    // Frames lent early wait in the analysis, and so the queue holds as many frames as the limit,
    // final or not, unless the analysis waits for a frame to be final; else it holds as many final
    // frames, with those held back after them.
    const auto limit = static_cast<int64_t>(readyLimit);
    changed.wait(lock, [&] {
        return stopping || (lendEarly ? handedOn - lentFrames <= limit || settling : finalFrames - lentFrames <= limit);
    });
    return !stopping;
}

int64_t FfmpegState::holdBack() const {
    return singleThreaded ? 0 : std::max(decoder->has_b_frames, 0) + HOLD_MARGIN;
}

void FfmpegState::finalizeAll() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        finalFrames = handedOn;
        released = finalFrames;
    }
    changed.notify_all();
}

void FfmpegState::takeBackUnfinal() {
    while (handedOn > finalFrames && handedOn > lentFrames) {
        Slot& slot = ready.back();
        slot.release();
        spare.push_back(std::move(slot));
        ready.pop_back();
        handedOn--;
    }
    handedOn = finalFrames;
    lentFrames = std::min(lentFrames, finalFrames);
}

Step FfmpegState::noteError() {
    errorSeen = true;
    return singleThreaded ? Step::Go : Step::Restart;
}

void FfmpegState::noteGap(int64_t index, const AVFrame* in) {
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

Step FfmpegState::take(const AVFrame* in) {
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
    // The analysis reads the decoder's picture itself where its luma plane is final, unturned and
    // without padding at the rows' ends; anything else is converted or copied here.
    std::string message;
    if (lumaIsFinal(in) && turn == Turn::None && in->linesize[0] == in->width) {
        if (slot.picture == nullptr) {
            slot.picture.reset(av_frame_alloc());
        }
        if (slot.picture == nullptr || av_frame_ref(slot.picture.get(), in) < 0) {
            stopReason = DecodeEnd::Failed;
            stopMessage = "frame " + std::to_string(index) + ": out of memory";
            return Step::Stop;
        }
        slot.inPicture = true;
    } else {
        slot.luma.resize(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
        if (!extractLuma(in, slot.luma.data(), &message)) {
            stopReason = DecodeEnd::Failed;
            stopMessage = "frame " + std::to_string(index) + ": " + message;
            return Step::Stop;
        }
    }
    slot.hadErrors = hadErrors;
    slot.rejectedBefore = pendingRejected;
    pendingRejected = 0;
    return handOn(std::move(slot)) ? Step::Go : Step::Stop;
}

Step FfmpegState::decodePacket(const AVPacket* pkt) {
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

DecodeEnd FfmpegState::endOfInput(int demuxed, std::string* message) {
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

Step FfmpegState::decodeFile(DecodeEnd* why, std::string* message) {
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

void FfmpegState::run() {
    const LogWatch watch(&log);
    // The decoder and the demuxer are closed here, on the decoding thread, as soon as decoding
    // ends: joining the frame threads and freeing their contexts then overlaps the analysis of the
    // frames still queued instead of following it. The frames handed on keep their pictures, which
    // outlive the decoder that made them.
    struct CloseAtEnd {
        FfmpegState* state;
        ~CloseAtEnd() { state->closeInput(); }
    } closeAtEnd{this};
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
            finalizeAll();
            finish(why, message);
            return;
        }
    } catch (const std::bad_alloc&) {
        finish(DecodeEnd::Failed, "out of memory");
    }
}

bool FfmpegState::restartOnOneThread() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        takeBackUnfinal();
    }
    changed.notify_all();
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
