// The guide to the columns: how to read each indicator, from calibration measurements on real
// photographs (`make calibrate`). docs/columns.md carries the same guide.
#pragma once

#include <array>

#include "analysis/row.h"

struct ColumnGuide {
    const char* title;     // the column's name for people
    const char* unit;
    const char* axis;      // short unit for the chart's vertical axis
    const char* worse;     // which direction means worse
    const char* clean;     // typical range on clean content
    const char* impaired;  // range under each impairment it responds to
    const char* blind;     // impairments it does not see
};

// One entry per column, in column order (a column added to the list needs its entry here).
extern const std::array<ColumnGuide, COLUMN_COUNT> COLUMN_GUIDE;
