// The indicators in report order, one line each: the name of its column and its descriptor. The
// Column enum, the INDICATORS array, the frame loop, the headers and the rows all follow this list.
#pragma once

#include "indicators/blackout.h"
#include "indicators/blockLoss.h"
#include "indicators/blockiness.h"
#include "indicators/blur.h"
#include "indicators/contrastRMS.h"
#include "indicators/exposure.h"
#include "indicators/flickering.h"
#include "indicators/freezing.h"
#include "indicators/interlace.h"
#include "indicators/letterbox.h"
#include "indicators/noise.h"
#include "indicators/pillarbox.h"
#include "indicators/slice.h"
#include "indicators/spatialActivity.h"
#include "indicators/temporalActivity.h"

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
