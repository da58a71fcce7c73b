/*
 * Helpers shared by the sinks: the name of a run's ending, in which a signal overrides the
 * library's own end code, and the printing of one table row.
 */
#include "app/sink.h"

#include <string>

const char* endingName(const OutputEnding& ending) {
    return lumaqc_run_end_name(ending.interrupted ? LUMAQC_END_INTERRUPTED : ending.details.end);
}

bool writeRowText(FILE* out, const lumaqc_row& row, int style) {
    char line[1024];
    const size_t n = lumaqc_row_text(&row, style, line, sizeof line);
    // The length excludes the terminator, so 1023 characters fit and 1024 take the larger buffer.
    if (n < sizeof line) {
        return std::fwrite(line, 1, n, out) == n && !std::ferror(out);
    }
    std::string big(n + 1, '\0');  // values of hundreds of digits
    lumaqc_row_text(&row, style, big.data(), big.size());
    return std::fwrite(big.data(), 1, n, out) == n && !std::ferror(out);
}
