// The texts the program writes of a run, for any caller: the columns' descriptors, the console and
// log tables' header and rows, and the names of the ways a run ends.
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
static_assert(LUMAQC_THREADS_MAX == MAX_THREADS, "the public limit is the engine's");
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

lumaqc_status lumaqc_column_describe(int column, lumaqc_column_info* info, size_t size) {
    if (column < 0 || column >= LUMAQC_COLUMN_COUNT || info == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    const Indicator& ind = INDICATORS[static_cast<size_t>(column)];
    lumaqc_column_info c{};
    c.name = ind.jsonName;
    c.short_name = ind.name;
    c.kind = ind.kind == ValueKind::Flag ? LUMAQC_KIND_FLAG : ind.kind == ValueKind::Truncated ? LUMAQC_KIND_LEVEL
                                                                                              : LUMAQC_KIND_REAL;
    c.console_header = ind.consoleHeader;
    c.log_header = ind.logHeader;
    c.console_format = ind.consoleFormat;
    c.log_format = ind.logFormat;
    c.title = ind.guide.title;
    c.unit = ind.guide.unit;
    c.axis = ind.guide.axis;
    c.worse = ind.guide.worse;
    c.clean = ind.guide.clean;
    c.impaired = ind.guide.impaired;
    c.blind = ind.guide.blind;
    std::memcpy(info, &c, std::min(size, sizeof c));
    return LUMAQC_OK;
}

const char* lumaqc_run_end_name(int end) {
    if (end < 0 || end > LUMAQC_END_OUTPUT_CLOSED) {
        return nullptr;
    }
    return runEndName(RUN_ENDS[end]);
}

}  // extern "C"
