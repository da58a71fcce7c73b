// The report row: one analysed frame's index and its fifteen indicator values in column order,
// with the indicator descriptors that name and format them for every output.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "analysis/indicator.h"
#include "indicators/extraMeasures.h"
#include "indicators/list.h"

// Columns after the frame index, in report order.
enum Column : int {
#define LUMAQC_COLUMN(column, descriptor) column,
    LUMAQC_INDICATORS(LUMAQC_COLUMN)
#undef LUMAQC_COLUMN
        COLUMN_COUNT
};

// The descriptors in column order.
inline constexpr std::array<Indicator, COLUMN_COUNT> INDICATORS = {{
#define LUMAQC_DESCRIPTOR(column, descriptor) descriptor,
    LUMAQC_INDICATORS(LUMAQC_DESCRIPTOR)
#undef LUMAQC_DESCRIPTOR
}};

// The same array under the name the outputs use: COLUMNS[c].jsonName, .kind, headers and formats.
using ColumnInfo = Indicator;
inline constexpr const std::array<Indicator, COLUMN_COUNT>& COLUMNS = INDICATORS;

struct Row {
    int32_t frame = 0;  // index of the frame in the input, not counted from the start frame
    uint16_t kept = 0;  // bit c set: column c kept the previous row's value (its measure could not tell)
    std::array<double, COLUMN_COUNT> value{};
    // Evidence for the event detectors beyond the columns (indicators/extraMeasures.h); JSON Lines
    // writes them, no other output does.
    std::array<double, EXTRA_COUNT> extra{};
};

// Header lines; the log header is exactly 163 bytes with its newline and no terminating zero.
void writeConsoleHeader(FILE* out);
void writeLogHeader(FILE* out);

// One row in the console or log format. Returns false when the stream reports a write error.
bool writeConsoleRow(FILE* out, const Row& row);
bool writeLogRow(FILE* out, const Row& row);
