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
    int32_t width = 0;    // of the first decoded frame, as displayed (turned where the file asks)
    int32_t height = 0;
    int32_t rateNum = 0;  // frame rate of the stream as a fraction; 0/1 when the file gives none
    int32_t rateDen = 1;
    double fps = 0.0;     // rateNum / rateDen
    int64_t frameCount = -1;  // frames the container announces, -1 when it does not say
    std::string container;    // demuxer name
    std::string codec;        // decoder name
    std::string pixelFormat;  // pixel format of the decoded frames
    // A turn the file asks for that is not applied (not a multiple of 90 degrees), in degrees
    // clockwise; 0 when there is none.
    double unappliedTurn = 0.0;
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
    NoDecoder,         // the decoder module cannot be loaded
    TooLarge,          // the picture size is over the limit
};

// A gap in the decoded frames' timestamps: frame `frame` (numbered as delivered) comes `missing`
// frame periods later than the frame before it should be followed.
struct FrameGap {
    int64_t frame = 0;
    int64_t missing = 0;
};

// What to decode. The input is read only through `fd`, already open: the name is never opened again
// (a FIFO would wait for a new writer, and a name is always that one file, never a pattern or URL).
struct DecodeRequest {
    std::string path;         // as given ("-": standard input), for messages and the format guess
    int fd = -1;              // the input; the decoder reads a duplicate and leaves this one open
    bool rewindable = true;   // a regular file, read at absolute offsets from its start; false: a stream
    int32_t start = 0;        // the first frame read() delivers
    int64_t maxPixels = 0;    // largest width x height accepted; 0: no limit
};

// Incremented whenever this interface changes, so that a decoder module from another build is refused.
#define LUMAQC_DECODER_INTERFACE 5

class DecoderSource : public FrameSource {
public:
    // Decodes the request's input up to its first frame. Frames are numbered from 0 in the order the
    // decoder returns them (presentation order); read() delivers frame `start` first. On failure
    // returns null and sets `error` and a one-line `message` naming the file and the reason.
    // A stream (`rewindable` false: a pipe) decodes on one thread from the start, since a damaged
    // stream could not be decoded again. Standard input that is a regular file is rewindable: it is
    // read from the file's start, as a file given by name.
    // A picture larger than `maxPixels` is refused (TooLarge) before any frame is decoded.
    // The decoder lives in a module beside the program (or in its library folder), loaded on the
    // first call; when it cannot be loaded the error is NoDecoder.
    static std::unique_ptr<DecoderSource> open(const DecodeRequest& request, OpenError* error,
                                               std::string* message);
    // The same for a file given by name, opened here once, with no size limit.
    static std::unique_ptr<DecoderSource> open(const std::string& path, int32_t start, bool rewindable,
                                               OpenError* error, std::string* message);

    virtual const DecodedStreamInfo& info() const = 0;

    // After read() returned End or Error: why the stream ended and a one-line message for anything
    // but a normal end (empty then). The frame index of a size change is the frame that has it.
    virtual DecodeEnd end() const = 0;
    virtual std::string endMessage() const = 0;
    // Frames decoded with errors (concealed by the decoder) and packets the decoder rejected, counted
    // over the frames decoded so far.
    virtual int64_t framesWithErrors() const = 0;
    virtual int64_t packetsRejected() const = 0;
    // Frames the stream held (after read() returned End or Error; up to a size change).
    virtual int64_t framesInStream() const = 0;
    // Gaps in the timestamps of the frames decoded so far, in frame order: frames the file lost
    // (damage, a cut) that would otherwise go unnoticed, since rows number decoded frames.
    virtual std::vector<FrameGap> gaps() const = 0;
};

// Why a picture is refused: "the picture size WxH (N pixels) is over the limit of M pixels
// (--max-pixels)".
// The pixels of width x height in decimal, exact for any two 64-bit sizes (a damaged header may
// declare sizes whose product overflows 64 bits).
inline std::string pixelCountText(int64_t width, int64_t height) {
    const __int128 product = static_cast<__int128>(width) * height;
    unsigned __int128 magnitude = product < 0 ? -static_cast<unsigned __int128>(product)
                                              : static_cast<unsigned __int128>(product);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return product < 0 ? "-" + digits : digits;
}

// Whether width x height pixels are more than maxPixels, without overflow.
inline bool morePixelsThan(int64_t width, int64_t height, int64_t maxPixels) {
    return static_cast<__int128>(width) * height > maxPixels;
}

inline std::string pictureSizeRefusal(int64_t width, int64_t height, int64_t maxPixels) {
    return "the picture size " + std::to_string(width) + "x" + std::to_string(height) + " (" +
           pixelCountText(width, height) + " pixels) is over the limit of " + std::to_string(maxPixels) +
           " pixels (--max-pixels N raises it)";
}

// Where the decoder module is looked for, in order, each with its trailing slash: beside the program,
// beside liblumaqc and in its lumaqc/ folder (when the code runs from the shared library), then the
// installation's module folder.
std::vector<std::string> decoderModuleFolders();

// Loads the FFmpeg module from the first of those folders that holds one whose `versionSymbol` equals
// `version`, and returns its `entrySymbol`; the module stays loaded. Null, with `problem` set, when no
// such module is found.
void* moduleEntry(const char* versionSymbol, int version, const char* entrySymbol, std::string* problem);

// The module's entry point: DecoderSource::open without the loading.
using OpenDecoderFunction = DecoderSource* (*)(const DecodeRequest& request, OpenError* error,
                                               std::string* message);

// The closing notes of a run over a decoded file (one line each, for standard error, without the
// program name) and the exit status they ask for: 0; 2 when frames were decoded with errors, packets
// could not be decoded or the file was cut short; 3 when the frame size changed; 255 when reading or
// decoding failed. A gap in the timestamps of the analysed frames is a note of its own.
int decodedRunNotes(const DecoderSource& source, const RunOutcome& outcome, int32_t start, int64_t count,
                    std::vector<std::string>* notes);
