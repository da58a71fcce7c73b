// A network stream (or a transport stream on standard input) watched as it arrives: the decoder
// module receives and decodes it on a thread of its own and keeps only the few newest frames, so a
// slow analysis skips whole frames (counted) instead of queueing them without bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What to watch.
struct LiveRequest {
    std::string url;             // udp://, rtp://, srt://, rtmp://, http(s):// (HLS, DASH); "-": standard input
    int fd = -1;                 // standard input's descriptor when `url` is "-"
    int64_t maxPixels = 0;       // largest width x height accepted; 0: no limit
    double silenceSeconds = 2.0;  // no packet for this long ends the reception (the signal is lost)
    // Frames decoded but not yet analysed are kept for this long of stream time (at most 64 MiB of
    // them, at least two frames); when a new one arrives with the queue full the oldest is dropped and
    // counted as skipped. The backlog of the stream's first second, read while its format is probed,
    // fits in it.
    double keepSeconds = 1.5;
    // False: never drop, the reader waits instead (standard input, whose writer the pipe holds back).
    bool dropWhenBehind = true;
};

// One decoded frame, as 8-bit luma.
struct LiveFrame {
    std::vector<uint8_t> luma;  // width x height bytes, row-major
    int32_t width = 0;
    int32_t height = 0;
    double fps = 0.0;           // the stream's frame rate as the decoder knows it now; 0 when unknown
    double streamTime = 0.0;    // presentation time in seconds (the stream's own clock)
    double wallTime = 0.0;      // seconds since the Unix epoch when the frame was decoded
    int64_t skippedBefore = 0;  // frames dropped from the queue since the previous frame taken
};

// How a wait for a frame came out.
enum class LiveWait {
    Frame,    // a frame was taken
    Timeout,  // none arrived in time; reception goes on
    Ended,    // reception has ended (silence, end of stream, an error); see endMessage()
};

class LiveDecoder {
public:
    virtual ~LiveDecoder() = default;
    // Waits at most `seconds` for the next frame and moves it into `frame` (its buffer is reused).
    virtual LiveWait next(LiveFrame* frame, double seconds) = 0;
    // Why reception ended, one line without the URL: "no packet for 2 s", "end of stream", ...
    virtual std::string endMessage() const = 0;
    // True when reception ended because the input ended normally (standard input closed).
    virtual bool endOfStream() const = 0;
    // Packets the decoder rejected so far.
    virtual int64_t decodeErrors() const = 0;
};

// Incremented whenever this interface changes, so that a module from another build is refused.
#define LUMAQC_LIVE_INTERFACE 1

// The module's entry point: starts receiving on a thread of its own and returns at once; a URL that
// cannot be opened shows as Ended from next(). Null only when memory runs out.
using OpenLiveFunction = LiveDecoder* (*)(const LiveRequest& request);

// Loads the decoder module (as DecoderSource does) and starts receiving. Null with `problem` set when
// the module cannot be loaded.
std::unique_ptr<LiveDecoder> openLive(const LiveRequest& request, std::string* problem);
