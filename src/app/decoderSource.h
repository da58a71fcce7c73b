// Frames of a compressed video file: the best video stream is demuxed and decoded on a thread of its
// own, ahead of the analysis, and each frame's luma plane is delivered as 8-bit 4:2:0 luma.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/engine.h"

// What the opened stream looks like.
struct DecodedStreamInfo {
    int32_t width = 0;    // of the first decoded frame
    int32_t height = 0;
    int32_t rateNum = 0;  // frame rate of the stream as a fraction; 0/1 when the file gives none
    int32_t rateDen = 1;
    double fps = 0.0;     // rateNum / rateDen
    int64_t frameCount = -1;  // frames the container announces, -1 when it does not say
    std::string container;    // demuxer name
    std::string codec;        // decoder name
    std::string pixelFormat;  // pixel format of the decoded frames
};

// Why the decoded stream ended (valid once read() returned End or Error).
enum class DecodeEnd {
    Running,      // not ended yet
    EndOfStream,  // the file ended normally
    Truncated,    // the file ended early: data announced by the container is missing
    SizeChange,   // a frame has a different size than the first; the run stops before it
    ReadFailed,   // reading the file failed
    Failed,       // the decoder or the converter failed, or memory ran out
};

// Why a file could not be opened as a video.
enum class OpenError {
    None,
    CannotOpen,        // the file does not exist or cannot be read
    NotRecognised,     // no demuxer recognises the file
    NoVideoStream,     // the container has no video stream
    UnsupportedCodec,  // no decoder for the stream's codec, or it cannot be opened
    NoFrame,           // not one frame of the stream decodes
};

class DecoderSource : public FrameSource {
public:
    // Opens `path` and decodes up to its first frame. Frames are numbered from 0 in presentation
    // order; read() delivers frame `start` first. On failure returns null and sets `error` and a
    // one-line `message` naming the file and the reason.
    // A file that cannot be read twice (`rewindable` false: a pipe) decodes on one thread from the
    // start, since a damaged stream could not be decoded again.
    static std::unique_ptr<DecoderSource> open(const std::string& path, int32_t start, bool rewindable,
                                               OpenError* error, std::string* message);
    ~DecoderSource() override;

    const DecodedStreamInfo& info() const;
    ReadResult read(uint8_t* luma) override;

    // After read() returned End or Error: why the stream ended and a one-line message for anything
    // but a normal end (empty then). The frame index of a size change is the frame that has it.
    DecodeEnd end() const;
    std::string endMessage() const;
    // Frames decoded with errors (concealed by the decoder) and packets the decoder rejected, counted
    // over the frames decoded so far.
    int64_t framesWithErrors() const;
    int64_t packetsRejected() const;
    // Frames the stream held (after read() returned End or Error; up to a size change).
    int64_t framesInStream() const;

    struct State;

private:
    explicit DecoderSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The closing notes of a run over a decoded file (one line each, for standard error, without the
// program name) and the exit status they ask for: 0; 2 when frames were decoded with errors, packets
// could not be decoded or the file was cut short; 3 when the frame size changed; 255 when reading or
// decoding failed.
int decodedRunNotes(const DecoderSource& source, const RunOutcome& outcome, int32_t start, int64_t count,
                    std::vector<std::string>* notes);
