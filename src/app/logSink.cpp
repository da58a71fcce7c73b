/*
 * Writes the header and rows only while the stream is writable; row() returns true even after a
 * failed write, leaving failure() to report it.
 */
#include "app/logSink.h"

#include <cerrno>

LogSink::LogSink(FILE* file, const std::string& name) : out_(file, name, true) {}

void LogSink::begin(const RunInfo&) {
    if (out_.writable()) {
        errno = 0;
        writeLogHeader(out_.file());
        out_.checked(!std::ferror(out_.file()));
    }
}

bool LogSink::row(const Row& row) {
    if (out_.writable()) {
        errno = 0;
        out_.checked(writeLogRow(out_.file(), row));
    }
    return true;
}

void LogSink::end(const RunEnding&) { out_.close(); }
