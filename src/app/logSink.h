// The tab-separated log: its header, then one row per frame.
#pragma once

#include "app/sink.h"
#include "files/outputStream.h"

class LogSink : public RowSink {
public:
    // Takes ownership of `file`, opened by openLog; `name` names it in the error line.
    LogSink(FILE* file, const std::string& name);
    void begin(const RunInfo& run) override;
    bool row(const FrameRow& row) override;
    void end(const OutputEnding& ending) override;
    std::string failure() const override { return out_.failure(); }

private:
    OutputStream out_;
};
