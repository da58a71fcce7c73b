/*
 * Holds the reader's guide to the report columns as one table of text literals, one entry per
 * indicator. A compile-time check compares the table's length with COLUMN_COUNT, then guideArray
 * copies the entries into a std::array, so a lookup by column index and a walk in column order
 * both work on the same data. The entries carry no column name or index of their own, so their
 * position alone ties a text to its column.
 */
#include "report/guide.h"

#include <algorithm>
#include <iterator>

// Medians [5th – 95th percentile] over 720x576 pans across four photographs, clean and impaired, from
// `make calibrate`; docs/calibration.md holds the full tables.
namespace {

// Entry order has to follow the column order, because the report indexes the guide by column
// number. The texts use UTF-8 characters such as σ and –, which the page's declared charset
// expects. The HTML report inserts the titles as they stand, and the unit and "worse" texts
// unescaped in its summary table, so keep &, < and > out of those three.
const ColumnGuide GUIDE[] = {
    {"Blockiness", "ratio of steps inside 8x8 blocks to steps across their edges", "ratio",
     "lower (blocking pulls it below 1)", "1.00 [0.99 – 1.02]; real coded footage 0.86 [0.66 – 1.01]",
     "MPEG-2 q 3 / 8 / 16 / 31: 0.79 / 0.61 / 0.49 / 0.37; x264 CRF 23 / 33 / 43: 0.93 / 0.91 / 0.85; "
     "letterbox bars: 0.66",
     "blur, noise, interlacing, flicker, freezes; x264's deblocked output stays above 0.74"},
    {"Spatial activity", "luma levels (RMS Sobel gradient)", "levels",
     "lower when blurred, higher when noisy (content sets the level)", "76 [32 – 104]",
     "blur σ 1 / 2 / 4: 52 / 34 / 23; noise σ 17: 113; black: 0",
     "compression (x264 CRF 43 still 57), freezes, flicker"},
    {"Letterbox", "share of rows in flat bars at top and bottom", "share", "higher: bars", "0",
     "bars of 2 x 72 rows on 576: 0.25; black frame: 1", "everything but bars and flat frames"},
    {"Pillarbox", "share of columns in a flat bar at the left edge, out of W / 2", "share", "higher: bars", "0",
     "bars of 2 x 90 columns on 720: 0.25; black frame: 1", "everything but bars and flat frames"},
    {"Block loss", "mean product of long edge runs on the 16-pixel grid per 256x256 region", "product",
     "higher", "0 [0 – 0.62]; real coded footage 1.5 [0 – 5]",
     "MPEG-2 q 16 / 31: 95th pct 7.8 / 41; blur σ 4: 2.8 [0 – 18]; damaged MPEG-2 packets: 95th pct 1.8; "
     "-1 below 256x256",
     "noise, interlacing, x264 (95th pct 2 at CRF 43); concealed packet damage mostly"},
    {"Blur", "pixels (mean width of horizontal edges)", "px", "higher", "3.7 [2.4 – 6.2]; real coded footage 3.3 [2.3 – 5.7]",
     "blur σ 1 / 2 / 4: 7.0 / 10.7 / 18.3; x264 CRF 43: 5.7 [3.2 – 8.9]; added noise lowers it; black: 0",
     "blocking at moderate rates, interlacing, freezes"},
    {"Temporal activity", "luma levels (RMS difference to the previous frame)", "levels",
     "0 or near it: the picture stands still; a spike: a cut or a flash", "15.9 [9.5 – 23.2] (4 px per frame pan); real coded footage 10.7 [5.1 – 37]",
     "frozen: 0 uncoded, 0.018 / 0.06 after x264 CRF 23 / 33 (95th pct 0.21), 0.14 after MPEG-2 q 8 "
     "(I-frames up to 3.5); two-frame freeze after x264: 0.06 [0.007 – 0.14]; blur σ 4: 5.7 [3.2 – 6.9]",
     "spatial defects"},
    {"Blackout", "flag: the frame is flat", "flag", "1", "0", "black section: 1", "dark but textured frames"},
    {"Freezing", "flag: TemporalAct exactly 0 on FPS x 0.1 frame pairs in a row", "flag", "1", "0",
     "uncoded frozen section: 1 from the third repeat at 25 fps",
     "any freeze after lossy coding (x264, MPEG-2: 0 on every frozen frame); freezes shorter than FPS x 0.1"},
    {"Exposure", "luma level 0–255 (mean of the 4 darkest and 4 brightest 8x8 blocks)", "level",
     "near 16 (dark) or 235 (bright); swings between frames: brightness flicker", "120 [114 – 138], swings ≤ 3; real coded footage swings 0 [0 – 4], up to 100 at highlights",
     "black: 16; brightness flicker of ±15 levels: 98 – 148 with swings of 8 to 30 levels per frame; "
     "letterbox bars: 80 – 120",
     "compression, blur, noise"},
    {"Contrast", "luma levels (standard deviation)", "levels", "lower: flat or washed out", "47 [22 – 56]",
     "black: 0; bars raise it to 63; blur σ 4: 45; noise σ 17: 50", "compression, freezes, flicker"},
    {"Interlace", "share of combed 4x4 blocks (0–1)", "share", "higher", "0.007 [0.0003 – 0.010]; real coded footage 0.006 [0.0001 – 0.029]",
     "woven fields of a 5 px per frame pan: 0.098 [0.073 – 0.38]; noise σ 17: 0.022",
     "interlaced pictures without motion (no combing)"},
    {"Noise", "luma levels (deviation of block residue, close to the noise σ)", "levels", "higher",
     "1.2 [0.5 – 7.4]; real coded footage 0.35 [0.30 – 4.3]",
     "added noise σ 3.5 / 8.7 / 17: 3.6 / 8.8 / 17.7; compression lowers it (x264 CRF 43: 0.43)",
     "blur, blocking; keeps its previous value on mostly flat frames"},
    {"Slice", "ratio of horizontal to vertical repetition in the worst 16-row strip", "ratio", "higher",
     "14 [1.3 – 138]",
     "damaged MPEG-2 packets: 33 [1.4 – 120]; letterbox bars: 34 [27 – 148]; black: 1",
     "no impairment measured here stands out from clean photographs with flat areas"},
    {"Flickering", "state changes per frame of the busiest 3% of 8x8 blocks, every 8th frame (-1 between)",
     "changes", "higher", "0.13 [0.12 – 0.42]",
     "MPEG-2 q 16 / 31: 0.72 / 0.80; x264 CRF 43: 0.67; frozen after MPEG-2: 0.59",
     "brightness flicker (0.16 under ±15 levels: use the flicker detector), blur, noise"},
};
// Counts the entries only. Two swapped entries still compile and would show each column the
// other's guide, so check the position by hand when a column is added or moved.
static_assert(std::size(GUIDE) == COLUMN_COUNT, "one guide entry per column");

// Turns the plain array, whose length comes from its initializer, into a std::array whose length
// is COLUMN_COUNT. The plain array is what makes the length check possible: a std::array of fixed
// size would silently fill absent entries with empty ones.
std::array<ColumnGuide, COLUMN_COUNT> guideArray() {
    std::array<ColumnGuide, COLUMN_COUNT> out{};
    // The copy is bounded by GUIDE, not by out, so it relies on the static_assert above: with one
    // entry too many it would write past the end of out.
    std::copy(std::begin(GUIDE), std::end(GUIDE), out.begin());
    return out;
}

}  // namespace

// Initialized by a call to a function that is not constexpr, so the entries may be filled in only
// when static initialization runs. Another static object's initializer should not depend on them
// being there already.
const std::array<ColumnGuide, COLUMN_COUNT> COLUMN_GUIDE = guideArray();
