// Opening a compressed file for the decoder module: the input through its descriptor, the best video
// stream and its decoder, every refusal with its reason; and the module's entry point and the
// DecoderSource that reads the queue the decoding thread fills.
#include "decoder/ffmpegState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

extern "C" {
#include <libavutil/avutil.h>
}


std::string FfmpegState::sizeRefusal(int64_t width, int64_t height) const {
    if (maxPixels > 0 && morePixelsThan(width, height, maxPixels)) {
        return pictureSizeRefusal(width, height, maxPixels);
    }
    return "the picture size " + std::to_string(width) + "x" + std::to_string(height) +
           " is larger than FFmpeg's decoders accept";
}

namespace {

bool failFastAborts(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_H263I:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
        return true;
    default:
        return false;
    }
}

}  // namespace

OpenError FfmpegState::openInput(bool oneThread, std::string* reason) {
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
    // The H.263 family's decoder (MPEG-4 Visual and its relatives) aborts the process on some
    // damaged frames when asked to fail at the first error (libavcodec 5.1 returns a frame without
    // a picture, which its own assertion catches): such streams decode on one thread, concealing,
    // from the start, like a stream that cannot be read twice.
    if (failFastAborts(codec->id)) {
        oneThread = true;
        singleThreaded = true;
    }
    // Frame threading with the library's choice of count (one more thread than the cores the
    // process may use), one thread when asked. The analysis takes half the cores by default: frame
    // threads keep a pipeline of frames, each waiting on those it refers to, so they share every
    // core with it; a decoder that can only split a frame into slices gets the other half, since
    // slice threads stall each frame on its slowest slice whenever the analysis holds a core.
    const int cores = usableCores();
    const bool frameThreads = (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0;
    decoder->thread_count = oneThread ? 1 : frameThreads ? 0 : std::max(cores - cores / 2, 1);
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

OpenError FfmpegState::openFailure(int ret, std::string* reason) const {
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

std::string FfmpegState::unreadableHeader(int openError) const {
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
// The decoder behind DecoderSource's interface.
class FfmpegDecoder final : public DecoderSource {
public:
    explicit FfmpegDecoder(std::unique_ptr<FfmpegState> state) : state_(std::move(state)) {}
    ~FfmpegDecoder() override = default;
    const DecodedStreamInfo& info() const override;
    ReadResult read(uint8_t* luma) override;
    bool lends() const override { return true; }
    bool sharesCores() const override { return true; }
    ReadResult lend(LentFrame* frame) override;
    void giveBack(uint64_t token) override;
    bool lendEarly() override;
    Settled settle(int64_t k, bool wait) override;
    DecodeEnd end() const override;
    std::string endMessage() const override;
    int64_t framesWithErrors() const override;
    int64_t packetsRejected() const override;
    int64_t framesInStream() const override;
    std::vector<FrameGap> gaps() const override;

private:
    std::unique_ptr<FfmpegState> state_;
    // The frames lent and not yet given back, by token (the reading thread's alone).
    std::map<uint64_t, Slot> lent_;
    uint64_t nextToken_ = 0;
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
    LentFrame frame;
    const ReadResult result = lend(&frame);
    if (result.status == ReadStatus::Frame) {
        std::memcpy(luma, frame.luma, static_cast<size_t>(result.bytes));
        giveBack(frame.token);
    }
    return result;
}

ReadResult FfmpegDecoder::lend(LentFrame* frame) {
    FfmpegState& s = *state_;
    ReadResult result;
    Slot slot;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // Once the pass has ended every frame in the queue is final.
        const auto lendable = [&] { return !s.ready.empty() && (s.lendEarly || s.finalFrames > s.lentFrames); };
        s.changed.wait(lock, [&] { return lendable() || s.finished; });
        frame->at = s.lentFrames;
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
        s.lentFrames++;
        // A frame lent before it is final carries no errors: a threaded pass ends at the first.
        s.framesWithErrors += slot.hadErrors ? 1 : 0;
        s.packetsRejected += slot.rejectedBefore;
    }
    s.changed.notify_all();
    result.bytes = static_cast<int64_t>(s.info.width) * s.info.height;
    frame->luma = slot.plane();
    frame->token = nextToken_++;
    lent_.emplace(frame->token, std::move(slot));
    return result;
}

void FfmpegDecoder::giveBack(uint64_t token) {
    const auto it = lent_.find(token);
    if (it == lent_.end()) {
        return;
    }
    Slot slot = std::move(it->second);
    lent_.erase(it);
    slot.release();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->spare.push_back(std::move(slot));
}

bool FfmpegDecoder::lendEarly() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->lendEarly = true;
    }
    state_->changed.notify_all();
    return true;
}

Settled FfmpegDecoder::settle(int64_t k, bool wait) {
    FfmpegState& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (wait) {
        s.settling = true;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return s.finalFrames > k || s.lentFrames <= k || s.finished; });
        s.settling = false;
    }
    return Settled{s.finalFrames, s.lentFrames};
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
