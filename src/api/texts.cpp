// The texts the program writes of a run, for any caller: the console and log tables' header and
// rows, and the names of the ways a run ends.
#include <algorithm>
#include <cstring>
#include <string>

#include "analysis/row.h"
#include "lumaqc/lumaqc.h"
#include "run/runEnding.h"

namespace {

// The run ends in the order of lumaqc_run_end.
constexpr RunEnd RUN_ENDS[] = {RunEnd::Complete,   RunEnd::EndOfInput,  RunEnd::Incomplete,
                               RunEnd::ReadError,  RunEnd::Interrupted, RunEnd::SinkStopped};
static_assert(sizeof RUN_ENDS / sizeof RUN_ENDS[0] == LUMAQC_END_OUTPUT_CLOSED + 1, "one RunEnd per lumaqc_run_end");

}  // namespace

extern "C" {

const char* lumaqc_row_header(int style) {
    if (style != LUMAQC_TEXT_CONSOLE && style != LUMAQC_TEXT_LOG) {
        return nullptr;
    }
    return headerText(style == LUMAQC_TEXT_CONSOLE).c_str();
}

size_t lumaqc_row_text(const lumaqc_row* row, int style, char* buffer, size_t size) {
    if (row == nullptr || (style != LUMAQC_TEXT_CONSOLE && style != LUMAQC_TEXT_LOG)) {
        return 0;
    }
    Row r;
    r.frame = row->frame;
    std::copy(row->value, row->value + LUMAQC_COLUMN_COUNT, r.value.begin());
    const std::string text = rowText(r, style == LUMAQC_TEXT_CONSOLE);
    if (buffer != nullptr && size > 0) {
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

const char* lumaqc_run_end_name(int end) {
    if (end < 0 || end > LUMAQC_END_OUTPUT_CLOSED) {
        return nullptr;
    }
    return runEndName(RUN_ENDS[end]);
}

}  // extern "C"
