// The decoder module on small container files: the bytes go to a memory file, handed to the decoder
// through its descriptor as a regular file (or, when the first byte is odd, through a pipe filled
// by a thread, as a stream), with a small picture limit; a bounded number of frames is read.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "input/decoderSource.h"

namespace {

constexpr int64_t MAX_PIXELS = 256 * 256;
constexpr int FRAMES_MAX = 16;

void readSome(DecoderSource& source) {
    const DecodedStreamInfo& info = source.info();
    if (static_cast<int64_t>(info.width) * info.height > MAX_PIXELS || info.width <= 0 || info.height <= 0) {
        __builtin_trap();  // the limit is the decoder's promise
    }
    std::vector<uint8_t> luma(static_cast<size_t>(info.width) * info.height);
    for (int i = 0; i < FRAMES_MAX; i++) {
        if (source.read(luma.data()).status != ReadStatus::Frame) {
            break;
        }
    }
    (void)source.end();
    (void)source.endMessage();
    (void)source.gaps();
}

}  // namespace

// A pipe whose reader has gone fails the writer's write instead of killing the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool stream = (data[0] & 1) != 0;
    data++;
    size--;
    DecodeRequest request;
    request.path = "input";
    request.maxPixels = MAX_PIXELS;
    request.rewindable = !stream;
    int fds[2] = {-1, -1};
    std::thread writer;
    if (stream) {
        if (::pipe(fds) != 0) {
            return 0;
        }
        request.fd = fds[0];
        writer = std::thread([&] {
            size_t at = 0;
            while (at < size) {
                const ssize_t n = ::write(fds[1], data + at, size - at);
                if (n <= 0) {
                    break;
                }
                at += static_cast<size_t>(n);
            }
            ::close(fds[1]);
        });
    } else {
        request.fd = ::memfd_create("input", MFD_CLOEXEC);
        if (request.fd < 0 || ::write(request.fd, data, size) != static_cast<ssize_t>(size)) {
            return 0;
        }
    }
    OpenError error = OpenError::None;
    std::string message;
    {
        std::unique_ptr<DecoderSource> source = DecoderSource::open(request, &error, &message);
        if (source != nullptr) {
            readSome(*source);
        } else if (error == OpenError::None || message.empty()) {
            __builtin_trap();  // a refusal always says why
        }
    }
    // The reader's end closes first, so a writer blocked on a full pipe ends.
    ::close(request.fd);
    if (writer.joinable()) {
        writer.join();
    }
    return 0;
}
