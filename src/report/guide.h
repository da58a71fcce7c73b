// The guide to the columns: how to read each indicator, from calibration measurements on real
// photographs (`make calibrate`), as each indicator's descriptor gives it. docs/columns.md carries
// the same guide.
#pragma once

#include <cstddef>

#include "analysis/row.h"

// The guides in column order, read like an array of ColumnGuide.
class GuideTable {
public:
    class iterator {
    public:
        explicit constexpr iterator(IndicatorTable::iterator at) : at_(at) {}
        constexpr const ColumnGuide& operator*() const { return (*at_).guide; }
        constexpr iterator& operator++() {
            ++at_;
            return *this;
        }
        constexpr bool operator==(const iterator&) const = default;

    private:
        IndicatorTable::iterator at_;
    };

    constexpr const ColumnGuide& operator[](size_t c) const { return INDICATORS[c].guide; }
    constexpr iterator begin() const { return iterator(INDICATORS.begin()); }
    constexpr iterator end() const { return iterator(INDICATORS.end()); }
};

inline constexpr GuideTable COLUMN_GUIDE{};
