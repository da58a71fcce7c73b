// Live reception for the decoder module: a URL (or a transport stream on standard input) opened by
// libavformat, its best video stream decoded on a thread of its own, each frame's luma handed to the
// analysis through a short queue that drops its oldest frame when the analysis falls behind.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "decoder/ffmpegState.h"
#include "input/liveSource.h"

namespace {

double clockSeconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Frames a reader that never drops (standard input) lets wait before it waits itself.
constexpr size_t WAITING_FRAMES = 4;
constexpr int PIPE_BUFFER = 1 << 16;

class FfmpegLive final : public LiveDecoder {
public:
    explicit FfmpegLive(const LiveRequest& request) : request_(request) {
        lastPacket_.store(clockSeconds(CLOCK_MONOTONIC));
        worker_ = std::thread([this] { run(); });
    }

    ~FfmpegLive() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_.store(true);
        }
        changed_.notify_all();
        worker_.join();
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
        if (io_ != nullptr) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    LiveWait next(LiveFrame* frame, double seconds) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !ready_.empty() || ended_; });
        if (ready_.empty()) {
            return ended_ ? LiveWait::Ended : LiveWait::Timeout;
        }
        std::swap(*frame, ready_.front());
        ready_.pop_front();
        frame->skippedBefore = skipped_;
        skipped_ = 0;
        lock.unlock();
        changed_.notify_all();
        return LiveWait::Frame;
    }

    std::string endMessage() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return endMessage_;
    }

    bool endOfStream() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return endOfStream_;
    }

    int64_t decodeErrors() const override { return errors_.load(); }

private:
    // libavformat asks this while it waits: reception stops on request, or after the silence. Bytes
    // arriving count as much as packets: while the stream is probed (a second or more) no packet is
    // handed out, yet the signal is there.
    static int interrupted(void* opaque) {
        auto* self = static_cast<FfmpegLive*>(opaque);
        if (self->stopping_.load()) {
            return 1;
        }
        const double now = clockSeconds(CLOCK_MONOTONIC);
        const AVFormatContext* format = self->format_;
        if (format != nullptr && format->pb != nullptr && format->pb->bytes_read != self->bytesSeen_) {
            self->bytesSeen_ = format->pb->bytes_read;
            self->lastPacket_.store(now);
        }
        return now - self->lastPacket_.load() > self->request_.silenceSeconds;
    }

    // Standard input, read as it comes; a wait for bytes gives way to a stop every tenth of a second.
    static int readPipe(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<FfmpegLive*>(opaque);
        for (;;) {
            if (self->stopping_.load()) {
                return AVERROR_EXIT;
            }
            pollfd p{self->request_.fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready == 0 || (ready < 0 && errno == EINTR)) {
                continue;
            }
            const ssize_t n = ::read(self->request_.fd, buf, static_cast<size_t>(size));
            if (n > 0) {
                self->lastPacket_.store(clockSeconds(CLOCK_MONOTONIC));
                return static_cast<int>(n);
            }
            if (n == 0) {
                return AVERROR_EOF;
            }
            if (errno != EINTR && errno != EAGAIN) {
                return AVERROR(errno);
            }
        }
    }

    void run() {
        // Named so that its CPU time (and that of the decoder threads it starts, which inherit the
        // name) can be told from the analysis's.
        pthread_setname_np(pthread_self(), "lumaqc-decode");
        LogFindings findings;
        const LogWatch watch(&findings);
        std::string message;
        bool endOfStream = false;
        receive(&message, &endOfStream);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            endMessage_ = message;
            endOfStream_ = endOfStream;
        }
        changed_.notify_all();
    }

    std::string silence() const {
        char text[64];
        std::snprintf(text, sizeof text, "no packet for %g s", request_.silenceSeconds);
        return text;
    }

    std::string readFailure(int ret) const {
        if (ret == AVERROR_EXIT) {
            return stopping_.load() ? "stopped" : silence();
        }
        return avErrorText(ret);
    }

    void receive(std::string* message, bool* endOfStream) {
        format_ = avformat_alloc_context();
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (format_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
            *message = "out of memory";
            return;
        }
        format_->interrupt_callback = AVIOInterruptCB{&FfmpegLive::interrupted, this};
        const bool pipe = request_.url == "-";
        if (pipe) {
            auto* buffer = static_cast<unsigned char*>(av_malloc(PIPE_BUFFER));
            io_ = buffer == nullptr ? nullptr
                                    : avio_alloc_context(buffer, PIPE_BUFFER, 0, this, &FfmpegLive::readPipe,
                                                         nullptr, nullptr);
            if (io_ == nullptr) {
                av_free(buffer);
                *message = "out of memory";
                return;
            }
            format_->pb = io_;
        }
        AVDictionary* options = nullptr;
        // A UDP socket whose reader falls behind drops datagrams rather than failing.
        av_dict_set(&options, "overrun_nonfatal", "1", 0);
        av_dict_set(&options, "fifo_size", "278876", 0);
        // A second of the stream tells its format; the frames read meanwhile wait in the queue.
        av_dict_set(&options, "analyzeduration", "1000000", 0);
        int ret = avformat_open_input(&format_, pipe ? "pipe:" : request_.url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (ret < 0) {
            *message = "cannot open: " + readFailure(ret);
            return;
        }
        ret = avformat_find_stream_info(format_, nullptr);
        if (ret < 0) {
            *message = "cannot read the stream parameters: " + readFailure(ret);
            return;
        }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || codec == nullptr) {
            *message = stream_ == AVERROR_STREAM_NOT_FOUND ? "the stream has no video" : "no decoder for the video codec";
            return;
        }
        const AVStream* st = format_->streams[stream_];
        decoder_ = avcodec_alloc_context3(codec);
        if (decoder_ == nullptr || avcodec_parameters_to_context(decoder_, st->codecpar) < 0) {
            *message = "cannot set up the decoder";
            return;
        }
        decoder_->pkt_timebase = st->time_base;
        // Slice threads only: frame threads would delay every frame by their number.
        decoder_->thread_count = 0;
        decoder_->thread_type = FF_THREAD_SLICE;
        if (request_.maxPixels > 0) {
            decoder_->max_pixels = request_.maxPixels;
        }
        ret = avcodec_open2(decoder_, codec, nullptr);
        if (ret < 0) {
            *message = std::string("cannot open the ") + codec->name + " decoder: " + avErrorText(ret);
            return;
        }
        for (;;) {
            ret = av_read_frame(format_, packet_);
            if (ret < 0) {
                if (ret == AVERROR_EOF || (pipe && avio_feof(format_->pb) && ret != AVERROR_EXIT)) {
                    decode(nullptr, message);
                    // Standard input closed ends the watch; a sender that ends its stream may come back.
                    *endOfStream = pipe;
                    *message = pipe ? "end of stream" : "the sender ended the stream";
                } else {
                    *message = readFailure(ret);
                }
                return;
            }
            lastPacket_.store(clockSeconds(CLOCK_MONOTONIC));
            const bool ours = packet_->stream_index == stream_;
            const bool ok = !ours || decode(packet_, message);
            av_packet_unref(packet_);
            if (!ok) {
                return;
            }
        }
    }

    // Sends a packet (null: the end) and hands on every frame it gives. False on a failure that ends
    // reception (a picture over the limit, a conversion that cannot be made) or a stop.
    bool decode(const AVPacket* pkt, std::string* message) {
        if (avcodec_send_packet(decoder_, pkt) < 0 && pkt != nullptr) {
            errors_++;
        }
        for (;;) {
            const int got = avcodec_receive_frame(decoder_, frame_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return true;
            }
            if (got < 0) {
                errors_++;
                return true;
            }
            const bool ok = handOn(message);
            av_frame_unref(frame_);
            if (!ok) {
                return false;
            }
        }
    }

    size_t keepLimit(const LiveFrame& frame) const {
        const double byRate = frame.fps > 0.0 ? std::ceil(frame.fps * request_.keepSeconds) : 25.0 * request_.keepSeconds;
        const size_t byBytes = QUEUE_BYTES / std::max<size_t>(frame.luma.size(), 1);
        return std::max<size_t>(2, std::min(static_cast<size_t>(byRate), byBytes));
    }

    bool handOn(std::string* message) {
        const int64_t pixels = static_cast<int64_t>(frame_->width) * frame_->height;
        if (request_.maxPixels > 0 && pixels > request_.maxPixels) {
            *message = pictureSizeRefusal(frame_->width, frame_->height, request_.maxPixels);
            return false;
        }
        LiveFrame out;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                out = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        out.width = frame_->width;
        out.height = frame_->height;
        out.luma.resize(static_cast<size_t>(pixels));
        if (!converter_.extractLuma(frame_, out.luma.data(), message)) {
            return false;
        }
        const AVStream* st = format_->streams[stream_];
        AVRational rate = decoder_->framerate;
        if (rate.num <= 0 || rate.den <= 0) {
            rate = av_guess_frame_rate(format_, const_cast<AVStream*>(st), frame_);
        }
        out.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
        const int64_t pts = frame_->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
            lastTime_ = static_cast<double>(pts) * av_q2d(st->time_base);
        } else if (out.fps > 0.0) {
            lastTime_ += 1.0 / out.fps;
        }
        out.streamTime = lastTime_;
        out.wallTime = clockSeconds(CLOCK_REALTIME);
        out.skippedBefore = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!request_.dropWhenBehind) {
            changed_.wait(lock, [&] { return ready_.size() < WAITING_FRAMES || stopping_.load(); });
            if (stopping_.load()) {
                *message = "stopped";
                return false;
            }
        } else if (ready_.size() >= keepLimit(out)) {
            spare_.push_back(std::move(ready_.front()));
            ready_.pop_front();
            skipped_++;
        }
        ready_.push_back(std::move(out));
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    LiveRequest request_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    std::atomic<double> lastPacket_{0.0};  // monotonic seconds of the last packet read
    std::atomic<int64_t> errors_{0};

    // Reception thread only.
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    double lastTime_ = 0.0;
    int64_t bytesSeen_ = -1;  // the input's byte count when the interrupt callback last looked
    FfmpegState converter_;  // only its conversion to 8-bit luma is used

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LiveFrame> ready_;
    std::vector<LiveFrame> spare_;
    int64_t skipped_ = 0;  // frames dropped since the last one taken
    bool ended_ = false;
    bool endOfStream_ = false;
    std::string endMessage_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const int lumaqcLiveInterface = LUMAQC_LIVE_INTERFACE;

extern "C" __attribute__((visibility("default"))) LiveDecoder* lumaqcOpenLive(const LiveRequest& request) {
    static std::once_flag network;
    std::call_once(network, [] { avformat_network_init(); });
    return new FfmpegLive(request);
}
