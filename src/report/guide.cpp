#include "report/guide.h"

// Ranges: median [5th – 95th percentile] on 720x576 pans over photographs, from `make calibrate`.
const std::array<ColumnGuide, COLUMN_COUNT> COLUMN_GUIDE = {{
    {"Blockiness", "ratio", "lower", "", "", ""},
    {"Spatial activity", "gradient energy per pixel", "", "", "", ""},
    {"Letterbox", "share of rows", "higher", "", "", ""},
    {"Pillarbox", "share of columns", "higher", "", "", ""},
    {"Block loss", "lost-block measure", "higher", "", "", ""},
    {"Blur", "edge width in pixels", "higher", "", "", ""},
    {"Temporal activity", "difference energy per pixel", "", "", "", ""},
    {"Blackout", "flag", "1", "", "", ""},
    {"Freezing", "flag", "1", "", "", ""},
    {"Exposure", "luma level (0–255)", "far from mid-grey", "", "", ""},
    {"Contrast", "luma standard deviation", "lower", "", "", ""},
    {"Interlace", "share of combed 4x4 blocks", "higher", "", "", ""},
    {"Noise", "noise strength (luma levels)", "higher", "", "", ""},
    {"Slice", "slice-loss measure", "higher", "", "", ""},
    {"Flickering", "flicker measure (every 8 frames)", "higher", "", "", ""},
}};
