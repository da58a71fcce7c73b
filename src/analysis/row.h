// The report row: one analysed frame's index and its fifteen indicator values in column order,
// with the indicator descriptors that name and format them for every output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "indicators/extraMeasures.h"
#include "indicators/list.h"

// The descriptors in column order, read like an array of Indicator. It holds their addresses, so it
// is a constant and every descriptor stays defined beside its indicator.
class IndicatorTable {
public:
    class iterator {
    public:
        explicit constexpr iterator(const Indicator* const* at) : at_(at) {}
        constexpr const Indicator& operator*() const { return **at_; }
        constexpr iterator& operator++() {
            ++at_;
            return *this;
        }
        constexpr bool operator==(const iterator&) const = default;

    private:
        const Indicator* const* at_;
    };

    constexpr const Indicator& operator[](size_t c) const { return *items_[c]; }
    static constexpr size_t size() { return COLUMN_COUNT; }
    constexpr iterator begin() const { return iterator(items_.data()); }
    constexpr iterator end() const { return iterator(items_.data() + COLUMN_COUNT); }

    std::array<const Indicator*, COLUMN_COUNT> items_;
};

inline constexpr IndicatorTable INDICATORS = {{{
#define LUMAQC_DESCRIPTOR(column, descriptor) &descriptor,
    LUMAQC_INDICATORS(LUMAQC_DESCRIPTOR)
#undef LUMAQC_DESCRIPTOR
}}};

// The same table under the name the outputs use: COLUMNS[c].jsonName, .kind, headers and formats.
using ColumnInfo = Indicator;
inline constexpr const IndicatorTable& COLUMNS = INDICATORS;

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

// The header line and a row's line of the console or the log, as text.
const std::string& headerText(bool console);
std::string rowText(const Row& row, bool console);

// One row in the console or log format. Returns false when the stream reports a write error.
bool writeConsoleRow(FILE* out, const Row& row);
bool writeLogRow(FILE* out, const Row& row);
