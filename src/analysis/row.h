// The report row: one analysed frame's index and its fifteen indicator values in column order,
// with the column table that names and formats them for every output.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

// Columns after the frame index, in report order.
enum Column : int {
    COL_BLOCKINESS,
    COL_SPATIAL_ACTIVITY,
    COL_LETTERBOX,
    COL_PILLARBOX,
    COL_BLOCK_LOSS,
    COL_BLUR,
    COL_TEMPORAL_ACT,
    COL_BLACKOUT,
    COL_FREEZING,
    COL_EXPOSURE,
    COL_CONTRAST,
    COL_INTERLACE,
    COL_NOISE,
    COL_SLICE,
    COL_FLICKERING,
    COLUMN_COUNT
};

// How a value prints: a double as it is, a 0/1 flag as an integer, or a level truncated toward
// zero to a signed 32-bit integer (exposure).
enum class ValueKind { Real, Flag, Truncated };

struct ColumnInfo {
    const char* jsonName;       // stable snake_case key of the JSON Lines output
    ValueKind kind;
    const char* consoleHeader;  // header text of the console column, separators included
    const char* logHeader;      // header text of the log column, separators included
    const char* consoleFormat;  // printf conversion and the separators after it
    const char* logFormat;
};

extern const std::array<ColumnInfo, COLUMN_COUNT> COLUMNS;

struct Row {
    int32_t frame = 0;  // index of the frame in the input, not counted from the start frame
    std::array<double, COLUMN_COUNT> value{};
};

// Header lines; the log header is exactly 163 bytes with its newline and no terminating zero.
void writeConsoleHeader(FILE* out);
void writeLogHeader(FILE* out);

// One row in the console or log format. Returns false when the stream reports a write error.
bool writeConsoleRow(FILE* out, const Row& row);
bool writeLogRow(FILE* out, const Row& row);
