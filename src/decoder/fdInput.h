// The input as libavformat reads it: through the descriptor lumaqc opened, never by its name, and the
// few things FFmpeg's log says that explain a failure.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

// A byte reader over a descriptor: a regular file read with pread at its own offset (so it can be
// read again from the start, and seeks), or a stream read front to back.
struct FdReader {
    int fd = -1;
    bool rewindable = true;
    int64_t position = 0;  // of the next byte (regular file)
    int64_t bytesRead = 0;
};

// An I/O context over `reader`, which must outlive it; null when memory runs out. Free it with
// closeFdIo.
AVIOContext* openFdIo(FdReader* reader);
void closeFdIo(AVIOContext** io);

// What FFmpeg's log said on this thread while `LogWatch` was in place.
struct LogFindings {
    unsigned refusedWidth = 0;  // a picture size a library refused (0: none)
    unsigned refusedHeight = 0;
    bool endedInsideElement = false;  // the demuxer met the end of the file inside an element
    std::string refusedEntry;         // a playlist entry refused as outside the allowed files
    std::string failedEntry;          // a playlist entry that could not be read
};

// Collects the findings of FFmpeg's log messages issued on the calling thread into `findings` from
// construction to destruction. Every other message is dropped: each failure is summed up in one
// line by lumaqc instead.
class LogWatch {
public:
    explicit LogWatch(LogFindings* findings);
    ~LogWatch();
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

private:
    LogFindings* previous_;
};
