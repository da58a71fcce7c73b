/*
 * Reads only the luma plane of each frame, seeking to the frame's offset first and then advancing
 * the offset by a whole frame, which skips the chroma.
 */
#include "app/rawFileSource.h"

#include <cerrno>

// For 4x2 frames, luma is 8 bytes and a frame 12, so start 2 begins at byte 24.
RawFileSource::RawFileSource(FILE* file, int32_t width, int32_t height, int32_t start)
    : file_(file), lumaSize_(width * height), frameSize_((width * height * 3) / 2),
      offset_(static_cast<int64_t>(start) * ((width * height * 3) / 2)) {}

ReadResult RawFileSource::read(uint8_t* luma) {
    ReadResult r;
    std::fseek(file_, offset_, SEEK_SET);
    offset_ += frameSize_;
    errno = 0;
    r.bytes = static_cast<int64_t>(std::fread(luma, 1, static_cast<size_t>(lumaSize_), file_));
    if (std::ferror(file_)) {
        r.status = ReadStatus::Error;
        r.error = errno;
    } else if (r.bytes == 0) {
        r.status = ReadStatus::End;
    } else if (r.bytes < lumaSize_) {
        r.status = ReadStatus::Partial;
    }
    return r;
}
