// The state of one decoded file, shared by the module's two halves: opening (ffmpegOpen.cpp) and the
// decoding thread that fills the queue read() takes frames from (ffmpegDecoder.cpp).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "decoder/fdInput.h"
#include "decoder/picture.h"
#include "input/decoderSource.h"

// Decoded frames waiting for the analysis: enough to ride out a slow frame on either side, few
// enough that 4K frames stay cheap.
constexpr size_t QUEUE_SLOTS = 4;
// ... and at most this many bytes of them (always one frame at least), so that a large picture does
// not multiply the queue's memory.
constexpr size_t QUEUE_BYTES = size_t{64} << 20;

// libavutil's text for an error code.
std::string avErrorText(int code);

// The QuickTime family's demuxer (MP4, MOV, ...), whose index may come after the frames.
bool isQuickTime(const AVInputFormat* format);

struct FreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// A decoded frame on its way to the analysis. Its luma is the decoder's own picture, referenced,
// when that plane already is the analysed luma with rows back to back; otherwise a copy in `luma`.
struct Slot {
    std::vector<uint8_t> luma;
    std::unique_ptr<AVFrame, FreeFrame> picture;  // holds a reference only while the frame is in use
    bool inPicture = false;                       // the luma is picture's first plane
    bool hadErrors = false;
    int64_t rejectedBefore = 0;  // packets the decoder rejected since the previous delivered frame

    const uint8_t* plane() const { return inPicture ? picture->data[0] : luma.data(); }
    // Drops the reference to the decoder's picture, so that the decoder can use its buffer again.
    void release() {
        if (picture != nullptr) {
            av_frame_unref(picture.get());
        }
        inPicture = false;
    }
};

// How decoding goes on after a step.
enum class Step { Go, Stop, Restart };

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
    int64_t released = 0;         // frames final (from `start`); a new pass skips them
    int64_t pendingRejected = 0;  // packets rejected since the previous delivered frame
    int64_t videoPackets = 0;
    int64_t lastPacketEnd = AV_NOPTS_VALUE;  // latest pts + duration of a video packet
    bool corruptPacket = false;   // the demuxer flagged a packet as incomplete
    DecodeEnd stopReason = DecodeEnd::Running;
    std::string stopMessage;
    LogFindings log;              // of this pass (and of the open before the thread starts)
    int64_t nominalStep = 0;      // one frame period in the stream's time base, 0 when unknown
    int64_t lastTimestamp = AV_NOPTS_VALUE;  // of the previous decoded frame
    int64_t lastDuration = 0;

    std::mutex mutex;
    std::condition_variable changed;
    // Frames handed on and not yet lent, in order. Frames are counted from `start`: those before
    // `finalFrames` are final, the others may yet be taken back (see holdBack); the queue holds
    // frames lentFrames .. handedOn - 1.
    std::deque<Slot> ready;
    int64_t handedOn = 0;
    int64_t finalFrames = 0;
    int64_t lentFrames = 0;
    bool lendEarly = false;  // frames are lent before they are final
    bool settling = false;   // the analysis waits for a frame to be final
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

    ~FfmpegState();

    void closeInput();

    // "the picture size WxH ... --max-pixels" for a size over the limit, or the library's own limit.
    std::string sizeRefusal(int64_t width, int64_t height) const;

    // Opens the file through its descriptor (from its start when it is a regular file, which can
    // then be read out of order and again), picks its best video stream and opens a decoder for it:
    // on all cores with frame threading, or on one thread. The name only guides the guess of the
    // format: it is never opened, so it is never a URL ("concat:a.mp4") nor a pattern ("x%d.png").
    // Returns the failure and its reason, or OpenError::None.
    OpenError openInput(bool oneThread, std::string* reason);

    // Why avformat_open_input failed with `ret`: what the library's log explains (a picture size
    // refused, a playlist entry refused or unreadable), an empty input, else the error itself.
    OpenError openFailure(int ret, std::string* reason) const;

    // Why a file's header could not be read. A file whose first bytes a demuxer claims with
    // certainty (an MP4 recording cut before its index was written, say) is named as that format
    // with the reason; anything else was recognised by no demuxer. Only a file is probed again: a
    // stream's bytes are gone.
    std::string unreadableHeader(int openError) const;

    void finish(DecodeEnd why, const std::string& message);

    bool stopRequested();

    // Writes the frame's luma, converted to 8-bit 4:2:0 luma where needed and turned for display,
    // into `out` (width x height bytes as displayed). Returns false with a message when the
    // conversion cannot be made.
    bool extractLuma(const AVFrame* in, uint8_t* out, std::string* message);

    // Converts the frame to yuv420p the way the ffmpeg program's automatic scale filter does: a
    // bicubic scaler at the same size, MPEG-2 chroma siting on the yuv420p side, the frame's range
    // (full or limited) on the input side and limited range on the output, and per frame the frame's
    // colour matrix.
    bool convert(const AVFrame* in, std::string* message);

    // Moves a frame into the queue of the analysis, makes the frames final that the hold-back
    // leaves, and waits while more final frames wait there than the queue holds. False when the
    // source closes.
    bool handOn(Slot slot);

    // With frame threading, concealing a damaged frame can let the frames that refer to it read
    // pictures still being decoded, so the outcome would depend on timing. The threaded pass stops
    // at the first sign of damage and the file is decoded again on one thread; a frame is final
    // only once this many frames, more than the reorder depth as a margin, were decoded after it.
    int64_t holdBack() const;

    // Every frame handed on is final (the pass reached its end).
    void finalizeAll();

    // Drops the frames that are not final from the queue, and has those lent given back (the next
    // lend gives the first frame that is not final, as decoded anew). Called with the lock held.
    void takeBackUnfinal();

    Step noteError();

    // Records a gap when the frame comes more than one and a half frame periods after the one
    // before: the previous frame's own duration when known, else the stream's frame period.
    void noteGap(int64_t index, const AVFrame* in);

    // Takes one decoded frame.
    Step take(const AVFrame* in);

    // Sends one packet (null: end of stream) and takes every frame the decoder returns.
    Step decodePacket(const AVPacket* pkt);

    // Why the demuxer stopped delivering packets: the end of the file, a cut, or a read failure.
    DecodeEnd endOfInput(int demuxed, std::string* message);

    // One pass over the file. Returns Restart when a frame-threaded pass met an error.
    Step decodeFile(DecodeEnd* why, std::string* message);

    // Decodes to the end on the decoding thread, then closes the decoder and the demuxer.
    void run();

    // Takes back the frames that are not final and opens the file again for a pass on one thread;
    // final frames are decoded again but skipped.
    bool restartOnOneThread();
};
