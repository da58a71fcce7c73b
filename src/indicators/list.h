// The indicators in report order, one line each: the name of its column and its descriptor, which
// the indicator's own source file defines. The Column enum, the INDICATORS table, the frame loop, the
// headers, the rows and `lumaqc --columns` all follow this list, so adding an indicator takes its file
// and one line here.
#pragma once

#include "indicators/indicator.h"

#define LUMAQC_INDICATORS(X)                       \
    X(COL_BLOCKINESS, BLOCKINESS_INDICATOR)        \
    X(COL_SPATIAL_ACTIVITY, SPATIAL_ACTIVITY_INDICATOR) \
    X(COL_LETTERBOX, LETTERBOX_INDICATOR)          \
    X(COL_PILLARBOX, PILLARBOX_INDICATOR)          \
    X(COL_BLOCK_LOSS, BLOCK_LOSS_INDICATOR)        \
    X(COL_BLUR, BLUR_INDICATOR)                    \
    X(COL_TEMPORAL_ACT, TEMPORAL_ACT_INDICATOR)    \
    X(COL_BLACKOUT, BLACKOUT_INDICATOR)            \
    X(COL_FREEZING, FREEZING_INDICATOR)            \
    X(COL_EXPOSURE, EXPOSURE_INDICATOR)            \
    X(COL_CONTRAST, CONTRAST_INDICATOR)            \
    X(COL_INTERLACE, INTERLACE_INDICATOR)          \
    X(COL_NOISE, NOISE_INDICATOR)                  \
    X(COL_SLICE, SLICE_INDICATOR)                  \
    X(COL_FLICKERING, FLICKERING_INDICATOR)

// Columns after the frame index, in report order.
enum Column : int {
#define LUMAQC_COLUMN(column, descriptor) column,
    LUMAQC_INDICATORS(LUMAQC_COLUMN)
#undef LUMAQC_COLUMN
        COLUMN_COUNT
};

#define LUMAQC_DECLARE_DESCRIPTOR(column, descriptor) extern const Indicator descriptor;
LUMAQC_INDICATORS(LUMAQC_DECLARE_DESCRIPTOR)
#undef LUMAQC_DECLARE_DESCRIPTOR
