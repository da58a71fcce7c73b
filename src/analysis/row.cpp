/*
 * Builds the console and log lines as text and writes them to a stream. rowText() starts with the
 * frame index and appends each column through appendFormatted(), choosing format and argument type
 * from the column's descriptor; headerText() joins the matching header texts. The writers pass one
 * of these texts to writeText(), the one place that touches the stream.
 */
#include "analysis/row.h"

#include <string>

#include "tools/definitions.h"

namespace {

const char FRAME_CONSOLE_HEADER[] = "Frame: \t";
const char FRAME_LOG_HEADER[] = "Frame: \t";
const char FRAME_FORMAT[] = "%05i \t";

// Appends one printf conversion of a single value to the row text.
template <typename T>
void appendFormatted(std::string& text, const char* format, T value) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, value);
    if (n < 0) {
        return;
    }
    // snprintf returns the length without the terminating zero, so 511 characters fit the 512
    // bytes and 512 do not; a longer value is formatted again into n + 1 bytes.
    if (static_cast<size_t>(n) < sizeof buf) {
        text.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, value);
    text.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

std::string rowText(const Row& row, bool console) {
    std::string text;
    text.reserve(256);
    appendFormatted(text, FRAME_FORMAT, row.frame);
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const ColumnInfo& col = COLUMNS[static_cast<size_t>(c)];
        const char* format = console ? col.consoleFormat : col.logFormat;
        const double v = row.value[static_cast<size_t>(c)];
        // The value travels through snprintf's variable arguments, so its C type must match the
        // column's conversion. A flag of 0.0 becomes the int 0; any other value, -1.0 included,
        // becomes 1.
        switch (col.kind) {
            case ValueKind::Real:
                appendFormatted(text, format, v);
                break;
            case ValueKind::Flag:
                appendFormatted(text, format, static_cast<int>(v != 0.0));
                break;
            case ValueKind::Truncated:
                appendFormatted(text, format, truncateToInt32(v));
                break;
        }
    }
    return text;
}

namespace {

bool writeText(FILE* out, const std::string& text) {
    // ferror() stays set after an earlier failure, so even a complete write returns false on a
    // stream that failed before.
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && !std::ferror(out);
}

}  // namespace

const std::string& headerText(bool console) {
    // Both texts are built on the first call, which is thread-safe for a local static, and the
    // returned reference stays valid until the program exits.
    static const std::string texts[2] = {[] {
                                             std::string text = FRAME_LOG_HEADER;
                                             for (const ColumnInfo& col : COLUMNS) {
                                                 text += col.logHeader;
                                             }
                                             return text;
                                         }(),
                                         [] {
                                             std::string text = FRAME_CONSOLE_HEADER;
                                             for (const ColumnInfo& col : COLUMNS) {
                                                 text += col.consoleHeader;
                                             }
                                             return text;
                                         }()};
    return texts[console ? 1 : 0];
}

// The header writers drop the result; an error flag they leave on the stream makes the next row's
// write return false.
void writeConsoleHeader(FILE* out) { writeText(out, headerText(true)); }

void writeLogHeader(FILE* out) { writeText(out, headerText(false)); }

bool writeConsoleRow(FILE* out, const Row& row) { return writeText(out, rowText(row, true)); }

bool writeLogRow(FILE* out, const Row& row) { return writeText(out, rowText(row, false)); }
