// The input: opened once, classified as a regular file (read at absolute offsets) or a stream
// (read front to back), and the frame sources for both.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/engine.h"

// Bytes of one planar 4:2:0 frame: the luma plane and two chroma planes of ceil(W/2) x ceil(H/2).
int64_t frameBytes(int32_t width, int32_t height);

enum class InputKind {
    Regular,  // a regular file: frames at absolute offsets, count from its size
    Stream,   // a pipe, FIFO, socket or character device: read front to back
    Other,    // a directory, block device or anything else: refused
};

struct Input {
    std::string name;  // as given ("-" for standard input)
    int fd = -1;
    int openError = 0;  // errno of a failed open
    InputKind kind = InputKind::Other;
    struct stat st {};
    int64_t base = 0;  // offset of frame 0: the current offset of a standard input that is a file
    int64_t size = 0;  // bytes from `base` to the end of a regular file
};

// Opens `name` ("-": standard input, not closed by closeInput) and classifies it.
Input openInput(const std::string& name);
void closeInput(Input& input);

// Frames start, start + 1, ... of a regular file, each read with pread at its own offset.
class RawFileSource : public FrameSource {
public:
    RawFileSource(int fd, int64_t base, int32_t width, int32_t height, int32_t start);
    ReadResult read(uint8_t* luma) override;
    bool readsAnywhere() const override { return true; }
    ReadResult readAt(int64_t k, uint8_t* luma) const override;
    bool readsAgain() const override { return true; }

private:
    int fd_;
    int64_t lumaSize_;
    int64_t frameSize_;
    int64_t first_;  // offset of the first frame delivered
    int64_t next_ = 0;  // frames delivered by read()
};

// Frames start, start + 1, ... of a stream, read front to back: the frames before `start` and every
// chroma plane are read and discarded. With `wholeFrames` a frame counts only when its chroma
// planes are complete too (so a stream without a count stops where a file's count from its size
// would); otherwise a frame's chroma is skipped lazily, before the next frame, so a run with a count
// never waits for bytes it does not need. A raised `stop` flag interrupts a wait for input: the
// read then fails with EINTR.
class StreamSource : public FrameSource {
public:
    StreamSource(int fd, int32_t width, int32_t height, int32_t start, bool wholeFrames,
                 const std::atomic<bool>* stop);
    ReadResult read(uint8_t* luma) override;
    // Bytes of the last frame read, chroma included (for the incomplete-frame message).
    int64_t lastFrameBytes() const { return lastFrameBytes_; }
    // Every byte read from the stream so far.
    int64_t totalBytes() const { return total_; }

private:
    // Reads up to `n` bytes into `buf` (nullptr: discard); returns the count, or -1 with errno.
    int64_t readFully(uint8_t* buf, int64_t n);

    int fd_;
    int64_t lumaSize_;
    int64_t frameSize_;
    bool wholeFrames_;
    const std::atomic<bool>* stop_;
    int64_t pending_;  // bytes to discard before the next frame's luma plane
    int64_t lastFrameBytes_ = 0;
    int64_t total_ = 0;
    std::vector<uint8_t> scratch_;  // where discarded bytes go
};
