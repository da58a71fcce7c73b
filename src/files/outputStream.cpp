/*
 * Writes to a stdio stream and keeps the errno of the first failure, which blocks later writes and
 * becomes the reason in the error line.
 */
#include "files/outputStream.h"

#include <cerrno>
#include <cstring>

const int OutputStream::EPIPE_ERROR = EPIPE;

OutputStream::OutputStream(FILE* file, std::string name, bool owned)
    : file_(file), name_(std::move(name)), owned_(owned) {}

OutputStream::~OutputStream() { close(); }

void OutputStream::checked(bool ok) {
    if (!ok && error_ == 0) {
        // A stream whose error flag was set without errno (should not happen) still counts.
        error_ = errno != 0 ? errno : EIO;
    }
}

bool OutputStream::write(const std::string& text) {
    if (!writable()) {
        return false;
    }
    // Otherwise a stale errno could be recorded as this write's error.
    errno = 0;
    checked(std::fwrite(text.data(), 1, text.size(), file_) == text.size() && !std::ferror(file_));
    return writable();
}

void OutputStream::close() {
    if (file_ == nullptr) {
        return;
    }
    errno = 0;
    // The error flag also reveals a failed write through file() that was never passed to checked.
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    if (error_ == 0) {
        checked(flushed);
    }
    if (owned_) {
        errno = 0;
        const bool closed = std::fclose(file_) == 0;
        if (error_ == 0) {
            checked(closed);
        }
    }
    // Makes a second close, such as the destructor's, return at once.
    file_ = nullptr;
}

// Called after close, this also covers a failed flush or close.
std::string OutputStream::failure() const {
    if (error_ == 0 || readerGone()) {
        return {};
    }
    return name_ + ": " + std::strerror(error_);
}
