/*
 * Writes the log as text through an OutputStream, skipping the header or a row when that stream is
 * not writable.
 */
#include "app/logSink.h"

#include <cerrno>

LogSink::LogSink(FILE* file, const std::string& name) : out_(file, name, true) {}

void LogSink::begin(const RunInfo&) {
    if (out_.writable()) {
        errno = 0;
        std::fputs(lumaqc_row_header(LUMAQC_TEXT_LOG), out_.file());
        out_.checked(!std::ferror(out_.file()));
    }
}

bool LogSink::row(const FrameRow& row) {
    if (out_.writable()) {
        errno = 0;
        out_.checked(writeRowText(out_.file(), row.row, LUMAQC_TEXT_LOG));
    }
    // True even after a failed write, which is told through failure().
    return true;
}

void LogSink::end(const OutputEnding&) { out_.close(); }
