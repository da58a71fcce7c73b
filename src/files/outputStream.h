// A written output (standard output or a file) that remembers its first write error.
#pragma once

#include <cstdio>
#include <string>

class OutputStream {
public:
    // `name` appears in the error line; an owned stream is closed by close(), standard output is
    // only flushed.
    OutputStream(FILE* file, std::string name, bool owned);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    FILE* file() const { return file_; }
    // False once a write has failed: nothing more is written.
    bool writable() const { return file_ != nullptr && error_ == 0; }
    // Records the outcome of a write to file(): `ok` false takes errno as the error.
    void checked(bool ok);
    bool write(const std::string& text);
    // Flushes, and closes an owned file; a failure there counts as a write error.
    void close();
    // The reader of standard output has gone (EPIPE): a quiet stop, not a failure. For a file the
    // driver opened, a closed pipe is a write error like any other.
    bool readerGone() const { return !owned_ && error_ == EPIPE_ERROR; }
    // "NAME: reason" after a write error other than a closed pipe, empty otherwise.
    std::string failure() const;

private:
    static const int EPIPE_ERROR;
    FILE* file_;
    std::string name_;
    bool owned_;
    int error_ = 0;
};
