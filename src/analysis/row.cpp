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
    if (static_cast<size_t>(n) < sizeof buf) {
        text.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, value);
    text.append(big.data(), static_cast<size_t>(n));
}

std::string formatRow(const Row& row, bool console) {
    std::string text;
    text.reserve(256);
    appendFormatted(text, FRAME_FORMAT, row.frame);
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const ColumnInfo& col = COLUMNS[static_cast<size_t>(c)];
        const char* format = console ? col.consoleFormat : col.logFormat;
        const double v = row.value[static_cast<size_t>(c)];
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

bool writeText(FILE* out, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && !std::ferror(out);
}

}  // namespace

const std::array<ColumnInfo, COLUMN_COUNT> COLUMNS = {{
    {"blockiness", ValueKind::Real, "Blockiness: \t", "Blockiness: \t", "%-5.5f \t", "%-5.5f \t"},
    {"spatial_activity", ValueKind::Real, "Spatial Activity: \t", "SA: \t", "%-5.5f \t\t", "%-5.5f \t"},
    {"letterbox", ValueKind::Real, "Letterbox: \t", "Letterbox: \t", "%-5.5f \t", "%-5.5f \t"},
    {"pillarbox", ValueKind::Real, "Pillarbox: \t", "Pillarbox: \t", "%-5.5f \t", "%-5.5f \t"},
    {"block_loss", ValueKind::Real, "Blockloss: \t", "Blockloss: \t", "%-5.5f \t", "%-5.5f \t"},
    {"blur", ValueKind::Real, "Blur: \t\t", "Blur: \t", "%-7.3f \t", "%-5.3f \t"},
    {"temporal_activity", ValueKind::Real, "TemporalAct: \t", "TA: \t", "%-5.5f \t", "%-5.5f \t"},
    {"blackout", ValueKind::Flag, "Blackout: \t", "Blackout: \t", "%-d \t\t", "%-d \t"},
    {"freezing", ValueKind::Flag, "Freezing: \t", "Freezing: \t", "%-d \t\t", "%-d \t"},
    {"exposure", ValueKind::Truncated, "Exposure(bri): \t", "Exposure(bri): \t", "%-6i \t\t", "%-6i \t"},
    {"contrast", ValueKind::Real, "Contrast: \t", "Contrast: \t", "%-5.5f \t", "%-5.5f \t"},
    {"interlace", ValueKind::Real, "Interlace: \t", "Interlace: \t", "%-5.5f \t", "%-5.5f \t"},
    {"noise", ValueKind::Real, "Noise: \t\t", "Noise: \t", "%-8.2f \t", "%-8.4f \t"},
    {"slice", ValueKind::Real, "Slice: \t\t", "Slice: \t", "%-7.3f \t", "%-7.3f \t"},
    {"flickering", ValueKind::Real, "Flickering:\n", "Flickering:\n", "%-5.5f\n", "%-5.5f\n"},
}};

void writeConsoleHeader(FILE* out) {
    std::string text = FRAME_CONSOLE_HEADER;
    for (const ColumnInfo& col : COLUMNS) {
        text += col.consoleHeader;
    }
    writeText(out, text);
}

void writeLogHeader(FILE* out) {
    std::string text = FRAME_LOG_HEADER;
    for (const ColumnInfo& col : COLUMNS) {
        text += col.logHeader;
    }
    writeText(out, text);
}

bool writeConsoleRow(FILE* out, const Row& row) { return writeText(out, formatRow(row, true)); }

bool writeLogRow(FILE* out, const Row& row) { return writeText(out, formatRow(row, false)); }
