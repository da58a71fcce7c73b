/*
 * Writes through one OutputStream, in the order begin(), row() for each frame, end(). begin() also
 * stores the luma size that end() prints after a read error. The header and rows go straight to
 * the FILE, so they ask writable() first and report their result through checked().
 */
#include "app/consoleSink.h"

#include <cstring>

namespace {

std::string format(const char* fmt, auto... args) {
    char buf[1024];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    // snprintf returns the full length, even when it cut the text: for 2000 characters, the 1023
    // that fit are kept.
    return n < 0 ? std::string() : std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace

ConsoleSink::ConsoleSink(FILE* out) : out_(out, "standard output", false) {}

void ConsoleSink::begin(const RunInfo& run) {
    lumaSize_ = run.width * run.height;
    out_.write(format("Video file %s opened successfully!\n\n", run.input.c_str()));
    // A stream read without NumberOfFrames has no count before it ends.
    const std::string count =
        run.expected >= 0 ? std::to_string(run.expected) : std::string("until end of input");
    out_.write(format("Width = %d, Height = %d, FPS = %2.2f, Number of Frames = %s, Start Frame = %d\n\n",
                      run.width, run.height, run.fps, count.c_str(), run.start));
    if (out_.writable()) {
        std::fputs(lumaqc_row_header(LUMAQC_TEXT_CONSOLE), out_.file());
        out_.checked(!std::ferror(out_.file()));
    }
}

bool ConsoleSink::row(const FrameRow& row) {
    if (out_.writable()) {
        // Cleared so that an error number left by an earlier call is not taken for this write's.
        errno = 0;
        out_.checked(writeRowText(out_.file(), row.row, LUMAQC_TEXT_CONSOLE));
    }
    // Another write failure does not stop the run here; only a reader that has gone does.
    return !out_.readerGone();
}

void ConsoleSink::end(const OutputEnding& ending) {
    const lumaqc_run_details& d = ending.details;
    // An interrupted run gets the plain closing line, even if its details record a read error.
    if (d.end == LUMAQC_END_READ_ERROR && !ending.interrupted) {
        out_.write(format("Some error occurred when reading the %d frame\n", d.failed_frame));
        out_.write(format("Byte read = %d, Frame size = %d\n\n", static_cast<int32_t>(d.frame_bytes_read), lumaSize_));
        out_.write(format("Error code: %d \n", d.read_error));
        out_.write(format("Error description: %s \n", std::strerror(d.read_error)));
    } else {
        out_.write("\nFile stream closed\n\n");
    }
    out_.close();
}
