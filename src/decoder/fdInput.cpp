/*
 * Feeds libavformat from an open descriptor through read and seek callbacks that share one
 * FdReader, and turns selected FFmpeg log messages into findings. The log callback serves the
 * whole process, but writes through a thread-local pointer, so each thread collects only what is
 * logged on it.
 */
#include "decoder/fdInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// The I/O buffer: libavformat's default size.
constexpr int IO_BUFFER = 32768;

int readPacket(void* opaque, uint8_t* buf, int size) {
    auto* reader = static_cast<FdReader*>(opaque);
    for (;;) {
        // pread leaves the descriptor's own offset alone, so reader->position alone decides which
        // bytes come next.
        const ssize_t n = reader->rewindable ? ::pread(reader->fd, buf, static_cast<size_t>(size), reader->position)
                                             : ::read(reader->fd, buf, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return AVERROR(errno);
        }
        // libavformat expects an error code at the end of the input, not a count of 0.
        if (n == 0) {
            return AVERROR_EOF;
        }
        reader->position += n;
        // Bytes read again after a seek back count again.
        reader->bytesRead += n;
        return static_cast<int>(n);
    }
}

// Only moves reader->position; the descriptor is not touched. In a file of 1000 bytes, SEEK_END
// with offset -100 gives 900. A target past the end is accepted, and the next read there reports
// the end of the file.
int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto* reader = static_cast<FdReader*>(opaque);
    struct stat st {};
    const bool sized = ::fstat(reader->fd, &st) == 0;
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    // A query for the size, which must leave the position as it is.
    case AVSEEK_SIZE:
        return sized ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = reader->position + offset;
        break;
    case SEEK_END:
        if (!sized) {
            return AVERROR(errno);
        }
        to = st.st_size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0) {
        return AVERROR(EINVAL);
    }
    reader->position = to;
    return to;
}

// The findings of the calling thread's watch; null when none is in place.
thread_local LogFindings* watched = nullptr;

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The first string argument of a message whose format starts with `prefix` and has no other
// argument before it.
std::string firstString(va_list args) {
    const char* s = va_arg(args, const char*);
    return s != nullptr ? s : "";
}

// Matches the format string before its arguments are filled in, so each branch must fetch
// arguments in the order and types that its format names. The first refused or failed entry is
// kept; a later picture size replaces an earlier one.
void onLog(void*, int, const char* format, va_list args) {
    LogFindings* f = watched;
    if (f == nullptr || format == nullptr) {
        return;
    }
    // Arguments are taken from a copy, which leaves the caller's list unread.
    va_list copy;
    va_copy(copy, args);
    // libavutil's picture size check: "Picture size %ux%u is invalid" and "... exceeds specified
    // max pixel count".
    if (startsWith(format, "Picture size %ux%u ")) {
        f->refusedWidth = va_arg(copy, unsigned);
        f->refusedHeight = va_arg(copy, unsigned);
    } else if (startsWith(format, "File ended prematurely") || startsWith(format, "Stream ends prematurely")) {
        f->endedInsideElement = true;
    } else if (f->refusedEntry.empty() &&
               (startsWith(format, "Unsafe file name '%s'") ||
                startsWith(format, "Filename extension of '%s'") || startsWith(format, "URL %s is not in allowed"))) {
        f->refusedEntry = firstString(copy);
    } else if (f->refusedEntry.empty() && startsWith(format, "Protocol '%s' not on whitelist")) {
        f->refusedEntry = "protocol " + firstString(copy);
    } else if (f->refusedEntry.empty() && startsWith(format, "Line %d: %s not allowed if safe")) {
        (void)va_arg(copy, int);
        f->refusedEntry = firstString(copy);
    } else if (f->failedEntry.empty() && startsWith(format, "Error when loading first segment '%s'")) {
        f->failedEntry = firstString(copy);
    }
    va_end(copy);
}

}  // namespace

AVIOContext* openFdIo(FdReader* reader) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER));
    if (buffer == nullptr) {
        return nullptr;
    }
    // The 0 makes the context read-only, hence no write callback.
    AVIOContext* io = avio_alloc_context(buffer, IO_BUFFER, 0, reader, readPacket, nullptr,
                                         reader->rewindable ? seekTo : nullptr);
    if (io == nullptr) {
        av_free(buffer);
        return nullptr;
    }
    io->seekable = reader->rewindable ? AVIO_SEEKABLE_NORMAL : 0;
    return io;
}

// The buffer is freed through the context because libavformat may have replaced the one first
// allocated. The reader and its descriptor stay with the caller.
void closeFdIo(AVIOContext** io) {
    if (*io != nullptr) {
        av_freep(&(*io)->buffer);
    }
    avio_context_free(io);
}

// Watches on one thread may nest: each remembers the one before it, so they must end in reverse
// order, on the thread that made them. The callback stays installed afterwards and drops messages
// while no watch is in place.
LogWatch::LogWatch(LogFindings* findings) : previous_(watched) {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(onLog); });
    watched = findings;
}

LogWatch::~LogWatch() { watched = previous_; }
