/*
 * Opens a named input, classifies what its descriptor refers to, and delivers the luma planes of
 * raw 4:2:0 frames from it. For a regular file, openInput also works out the base offset and the
 * remaining size, and RawFileSource turns a frame number into an absolute offset. StreamSource has
 * no offsets to go by: it consumes bytes in order, and pending_ carries what the next read() must
 * discard first. Both sources take frame sizes from frameBytes, and neither closes the descriptor
 * it is given.
 */
#include "input/input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Size of the scratch buffer that discarded bytes pass through.
constexpr int64_t DISCARD_CHUNK = 1 << 16;

// The descriptor a name such as /dev/stdin, /dev/fd/N or /proc/self/fd/N stands for, when it is a
// pipe, FIFO or socket of this process: opening such a name again would open the FIFO anew and wait
// for a new writer. -1 for any other name.
int inheritedStream(const std::string& name) {
    int fd = -1;
    if (name == "/dev/stdin") {
        fd = STDIN_FILENO;
    } else {
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            const size_t n = std::strlen(prefix);
            // At most nine digits are accepted, so atoi cannot overflow an int. "/dev/fd/12" has a
            // prefix of 8 characters and gives 12.
            if (name.compare(0, n, prefix) == 0 && name.size() > n && name.size() <= n + 9 &&
                name.find_first_not_of("0123456789", n) == std::string::npos) {
                fd = std::atoi(name.c_str() + n);
            }
        }
    }
    struct stat own {};
    struct stat named {};
    // Matching device and inode numbers prove that the name leads to the very object the
    // descriptor holds.
    if (fd < 0 || ::fstat(fd, &own) != 0 || S_ISREG(own.st_mode) || S_ISDIR(own.st_mode) || S_ISCHR(own.st_mode) ||
        S_ISBLK(own.st_mode) || ::stat(name.c_str(), &named) != 0 || named.st_dev != own.st_dev ||
        named.st_ino != own.st_ino) {
        return -1;
    }
    return fd;
}

}  // namespace

int64_t frameBytes(int32_t width, int32_t height) {
    // Widening to 64 bits comes before the products, which could overflow 32. Chroma sides round
    // up: 5x3 gives 15 + 2 * 3 * 2 = 27 bytes.
    const int64_t w = width;
    const int64_t h = height;
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

Input openInput(const std::string& name) {
    Input in;
    in.name = name;
    const int inherited = inheritedStream(name);
    if (name == "-") {
        in.fd = STDIN_FILENO;
    } else if (inherited >= 0) {
        // A duplicate lets closeInput close this copy while the inherited descriptor stays open.
        in.fd = ::fcntl(inherited, F_DUPFD_CLOEXEC, 0);
        if (in.fd < 0) {
            in.openError = errno;
            return in;
        }
    } else {
        in.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) {
            in.openError = errno;
            return in;
        }
    }
    if (::fstat(in.fd, &in.st) != 0) {
        // errno is saved before closeInput, whose close could overwrite it.
        in.openError = errno;
        closeInput(in);
        return in;
    }
    if (S_ISREG(in.st.st_mode)) {
        in.kind = InputKind::Regular;
        // Standard input redirected from a file starts where the file offset stands.
        const off_t at = name == "-" ? ::lseek(in.fd, 0, SEEK_CUR) : 0;
        in.base = at > 0 ? at : 0;
        // Size counts from base: 1000 bytes with the offset at 300 leave 700, and an offset at or
        // past the end leaves 0.
        in.size = in.st.st_size > in.base ? in.st.st_size - in.base : 0;
    } else if (S_ISFIFO(in.st.st_mode) || S_ISCHR(in.st.st_mode) || S_ISSOCK(in.st.st_mode)) {
        in.kind = InputKind::Stream;
    } else {
        in.kind = InputKind::Other;
    }
    return in;
}

void closeInput(Input& input) {
    // Standard input stays open, and the -1 set below makes a second call harmless.
    if (input.fd > STDIN_FILENO) {
        ::close(input.fd);
    }
    input.fd = -1;
}

RawFileSource::RawFileSource(int fd, int64_t base, int32_t width, int32_t height, int32_t start)
    : fd_(fd), lumaSize_(static_cast<int64_t>(width) * height), frameSize_(frameBytes(width, height)),
      first_(base + start * frameBytes(width, height)) {}

// The frame number advances even when the read fails or finds the end; readAt itself leaves it
// alone.
ReadResult RawFileSource::read(uint8_t* luma) { return readAt(next_++, luma); }

ReadResult RawFileSource::readAt(int64_t k, uint8_t* luma) const {
    ReadResult r;
    const int64_t offset = first_ + k * frameSize_;
    while (r.bytes < lumaSize_) {
        // pread may return less than asked, so each pass resumes at r.bytes. The descriptor's own
        // file offset does not move.
        const ssize_t n = ::pread(fd_, luma + r.bytes, static_cast<size_t>(lumaSize_ - r.bytes), offset + r.bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            r.status = ReadStatus::Error;
            r.error = errno;
            return r;
        }
        if (n == 0) {
            break;
        }
        r.bytes += n;
    }
    // Only luma is read here, so a last frame that lacks just its chroma still counts as complete.
    if (r.bytes == 0) {
        r.status = ReadStatus::End;
    } else if (r.bytes < lumaSize_) {
        r.status = ReadStatus::Partial;
    }
    return r;
}

StreamSource::StreamSource(int fd, int32_t width, int32_t height, int32_t start, bool wholeFrames,
                           const std::atomic<bool>* stop)
    : fd_(fd), lumaSize_(static_cast<int64_t>(width) * height), frameSize_(frameBytes(width, height)),
      wholeFrames_(wholeFrames), stop_(stop), pending_(start * frameBytes(width, height)) {}

// Returns the bytes consumed, fewer than n only at the end of the input, or -1 with errno set on
// failure or a requested stop. A null buf discards the bytes.
int64_t StreamSource::readFully(uint8_t* buf, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        // Waiting in poll rather than in read: a signal ends poll even when reads restart.
        if (stop_ != nullptr) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR && stop_->load()) {
                    return -1;
                }
                if (errno == EINTR) {
                    continue;
                }
            }
        }
        uint8_t* to = buf;
        int64_t want = n - done;
        if (to == nullptr) {
            if (scratch_.empty()) {
                scratch_.resize(DISCARD_CHUNK);
            }
            to = scratch_.data();
            // Discarding 150000 bytes takes at least three reads: 65536, 65536 and 18928.
            want = std::min(want, DISCARD_CHUNK);
        } else {
            to += done;
        }
        const ssize_t got = ::read(fd_, to, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR) {
            if (stop_ != nullptr && stop_->load()) {
                return -1;
            }
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
        total_ += got;
    }
    return done;
}

ReadResult StreamSource::read(uint8_t* luma) {
    ReadResult r;
    lastFrameBytes_ = 0;
    // The frames before the start frame and the previous frame's chroma.
    const int64_t skip = pending_;
    pending_ = 0;
    const int64_t skipped = readFully(nullptr, skip);
    if (skipped < 0) {
        r.status = ReadStatus::Error;
        r.error = errno;
        return r;
    }
    // An input that ends inside the skipped bytes is a plain End, even if the previous frame's
    // chroma was cut short.
    if (skipped < skip) {
        r.status = ReadStatus::End;
        return r;
    }
    const int64_t got = readFully(luma, lumaSize_);
    if (got < 0) {
        r.status = ReadStatus::Error;
        r.error = errno;
        return r;
    }
    r.bytes = got;
    lastFrameBytes_ = got;
    if (got == 0) {
        r.status = ReadStatus::End;
        return r;
    }
    if (got < lumaSize_) {
        r.status = ReadStatus::Partial;
        return r;
    }
    const int64_t chroma = frameSize_ - lumaSize_;
    if (!wholeFrames_) {
        // Deferring the chroma hands over this frame without waiting for bytes that may not have
        // arrived yet.
        pending_ = chroma;
        return r;
    }
    const int64_t tail = readFully(nullptr, chroma);
    if (tail < 0) {
        r.status = ReadStatus::Error;
        r.error = errno;
        return r;
    }
    lastFrameBytes_ += tail;
    // A 4x2 frame with 8 luma bytes and 1 of its 4 chroma bytes is Partial, with r.bytes at 8 and
    // lastFrameBytes_ at 9.
    if (tail < chroma) {
        r.status = ReadStatus::Partial;
    }
    return r;
}
