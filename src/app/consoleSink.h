// The console table on standard output: the start-up lines and header, one row per frame, then the
// closing line (or the read-error report).
#pragma once

#include "app/sink.h"
#include "files/outputStream.h"

class ConsoleSink : public RowSink {
public:
    explicit ConsoleSink(FILE* out);
    void begin(const RunInfo& run) override;
    bool row(const FrameRow& row) override;
    void end(const OutputEnding& ending) override;
    std::string failure() const override { return out_.failure(); }
    bool readerGone() const { return out_.readerGone(); }
    // Extra console text in the table's place (the "Could not create a log file" notice).
    void note(const std::string& text) { out_.write(text); }

private:
    OutputStream out_;
    int32_t lumaSize_ = 0;
};
