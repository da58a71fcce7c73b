/*
 * Prints the report as tab-separated text, with one header and one row format for each
 * destination. Both row functions go through writeRow, so the two layouts always receive the same
 * values in the same order.
 */
#include "report.h"

namespace {

const char CONSOLE_HEADER[] =
    "Frame: \tBlockiness: \tSpatial Activity: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \t\tTemporalAct: "
    "\tBlackout: \tFreezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: \t\tSlice: \t\tFlickering:\n";

const char LOG_HEADER[] =
    "Frame: \tBlockiness: \tSA: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \tTA: \tBlackout: \tFreezing: "
    "\tExposure(bri): \tContrast: \tInterlace: \tNoise: \tSlice: \tFlickering:\n";
// sizeof counts the terminating zero, which must not reach the log.
constexpr size_t LOG_HEADER_BYTES = sizeof(LOG_HEADER) - 1;
static_assert(LOG_HEADER_BYTES == 163);

// Widths are minimums: frame 7 prints as 00007, while 0.5 under %-5.5f prints as 0.50000, already
// wider than 5.
const char CONSOLE_ROW[] =
    "%05i \t%-5.5f \t%-5.5f \t\t%-5.5f \t%-5.5f \t%-5.5f \t%-7.3f \t%-5.5f \t%-d \t\t%-d \t\t%-6i \t\t%-5.5f "
    "\t%-5.5f \t%-8.2f \t%-7.3f \t%-5.5f\n";
const char LOG_ROW[] =
    "%05i \t%-5.5f \t%-5.5f \t%-5.5f \t%-5.5f \t%-5.5f \t%-5.3f \t%-5.5f \t%-d \t%-d \t%-6i \t%-5.5f \t%-5.5f "
    "\t%-8.4f \t%-7.3f \t%-5.5f\n";

// The arguments must match both formats in order and type, since a format passed as a variable
// gets little checking from the compiler. A new column needs a change in both formats, both
// headers and here.
void writeRow(FILE* out, const char* format, int32_t frame, const FrameResults& r, const TemporalState& t) {
    std::fprintf(out, format, frame, r.blockiness, r.spatialActivity, r.letterbox, r.pillarbox, r.blockLoss, r.blur,
                 t.temporalAct, static_cast<int>(r.blackout), static_cast<int>(t.freezing),
                 truncateToInt32(r.exposure), r.contrast, r.interlace, r.noise, r.slice, t.flickering);
}

}  // namespace

void writeConsoleHeader(FILE* out) { std::fputs(CONSOLE_HEADER, out); }

void writeLogHeader(FILE* out) { std::fwrite(LOG_HEADER, 1, LOG_HEADER_BYTES, out); }

void writeConsoleRow(FILE* out, int32_t frame, const FrameResults& r, const TemporalState& t) {
    writeRow(out, CONSOLE_ROW, frame, r, t);
}

void writeLogRow(FILE* out, int32_t frame, const FrameResults& r, const TemporalState& t) {
    writeRow(out, LOG_ROW, frame, r, t);
}
