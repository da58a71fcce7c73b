// The texts the program writes of a run, for any caller: the columns' descriptors, the console and
// log tables' header and rows, the names of the ways a run ends, and the refusal of a picture size.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/row.h"
#include "input/decoderSource.h"
#include "lumaqc/lumaqc.h"
#include "report/events.h"
#include "run/runEnding.h"
#include "run/summaryJson.h"
#include "text/json.h"

namespace {

// The run ends in the order of lumaqc_run_end.
constexpr RunEnd RUN_ENDS[] = {RunEnd::Complete,   RunEnd::EndOfInput,  RunEnd::Incomplete,
                               RunEnd::ReadError,  RunEnd::Interrupted, RunEnd::SinkStopped};
static_assert(LUMAQC_THREADS_MAX == MAX_THREADS, "the public limit is the engine's");
// This checks the number of entries, not their order. lumaqc_run_end_name indexes the array with
// the public code, so a new end needs its entry at the matching place.
static_assert(sizeof RUN_ENDS / sizeof RUN_ENDS[0] == LUMAQC_END_OUTPUT_CLOSED + 1, "one RunEnd per lumaqc_run_end");

// Copies `text` into the caller's buffer as snprintf does; returns its whole length.
size_t give(const std::string& text, char* buffer, size_t size) {
    // Cuts to size - 1 characters and terminates: "closed" with size 4 leaves "clo" and returns 6.
    // A null buffer or size 0 writes nothing, so a caller can ask for the length first and add 1
    // for the terminator.
    if (buffer != nullptr && size > 0) {
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

}  // namespace

extern "C" {

const char* lumaqc_row_header(int style) {
    if (style != LUMAQC_TEXT_CONSOLE && style != LUMAQC_TEXT_LOG) {
        return nullptr;
    }
    // Only the pointer is handed out, so the string behind headerText has to outlive the call, and
    // the caller must not free it.
    return headerText(style == LUMAQC_TEXT_CONSOLE).c_str();
}

size_t lumaqc_row_text(const lumaqc_row* row, int style, char* buffer, size_t size) {
    // A refused call returns 0 without writing even a terminator, so the buffer must not be read
    // after it.
    if (row == nullptr || (style != LUMAQC_TEXT_CONSOLE && style != LUMAQC_TEXT_LOG)) {
        return 0;
    }
    Row r;
    r.frame = row->frame;
    std::copy(row->value, row->value + LUMAQC_COLUMN_COUNT, r.value.begin());
    return give(rowText(r, style == LUMAQC_TEXT_CONSOLE), buffer, size);
}

size_t lumaqc_row_json(const lumaqc_row* row, const double* measures, size_t measure_count, double fps, char* buffer,
                       size_t size) {
    // Null measures are accepted with a count of 0; the object then ends after the columns.
    if (row == nullptr || (measures == nullptr && measure_count > 0)) {
        return 0;
    }
    JsonObject o;
    // The division is done in double: at 25 fps, frame 50 gets time 2 and frame 51 gets 2.04.
    o.string("type", "frame").integer("frame", row->frame).number("time", row->frame / fps);
    for (int c = 0; c < COLUMN_COUNT; c++) {
        o.number(COLUMNS[static_cast<size_t>(c)].jsonName, row->value[c]);
    }
    // Values beyond EXTRA_COUNT are ignored, and names without a value are left out of the object.
    for (size_t x = 0; x < std::min(measure_count, static_cast<size_t>(EXTRA_COUNT)); x++) {
        o.number(EXTRA_NAMES[x], measures[x]);
    }
    return give(o.str(), buffer, size);
}

size_t lumaqc_event_json(const lumaqc_event* event, double confidence, int opened, double fps, char* buffer,
                         size_t size) {
    if (event == nullptr || event->detector == nullptr) {
        return 0;
    }
    JsonObject o;
    o.string("type", "event").string("state", opened != 0 ? "open" : "closed");
    // The initialiser goes by member order: detector, first frame, last frame, peak, confidence.
    addEventMembers(o, Event{event->detector, event->first_frame, event->last_frame, event->peak, confidence}, fps);
    return give(o.str(), buffer, size);
}

lumaqc_status lumaqc_column_describe(int column, lumaqc_column_info* info, size_t size) {
    if (column < 0 || column >= LUMAQC_COLUMN_COUNT || info == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // Safe to index only after the range check above. The texts are not copied: the descriptor
    // points at those of the table.
    const Indicator& ind = INDICATORS[static_cast<size_t>(column)];
    lumaqc_column_info c{};
    c.name = ind.jsonName;
    c.short_name = ind.name;
    // Any kind other than Flag and Truncated is given out as LUMAQC_KIND_REAL.
    c.kind = ind.kind == ValueKind::Flag ? LUMAQC_KIND_FLAG : ind.kind == ValueKind::Truncated ? LUMAQC_KIND_LEVEL
                                                                                              : LUMAQC_KIND_REAL;
    c.console_header = ind.consoleHeader;
    c.log_header = ind.logHeader;
    c.console_format = ind.consoleFormat;
    c.log_format = ind.logFormat;
    c.title = ind.guide.title;
    c.unit = ind.guide.unit;
    c.axis = ind.guide.axis;
    c.worse = ind.guide.worse;
    c.clean = ind.guide.clean;
    c.impaired = ind.guide.impaired;
    c.blind = ind.guide.blind;
    // The caller's size bounds the copy; bytes of a larger struct beyond sizeof c keep their old
    // content.
    std::memcpy(info, &c, std::min(size, sizeof c));
    return LUMAQC_OK;
}

const char* lumaqc_run_end_name(int end) {
    if (end < 0 || end > LUMAQC_END_OUTPUT_CLOSED) {
        return nullptr;
    }
    return runEndName(RUN_ENDS[end]);
}

size_t lumaqc_size_refusal_text(int64_t width, int64_t height, int64_t max_pixels, char* buffer, size_t size) {
    return give(pictureSizeRefusal(width, height, max_pixels), buffer, size);
}

double lumaqc_printed_value(const lumaqc_row* row, int column) {
    if (row == nullptr || column < 0 || column >= LUMAQC_COLUMN_COUNT) {
        // NaN marks a refused argument, since an ordinary number could be taken for a value. It is
        // unequal even to itself, so test it with isnan.
        return std::numeric_limits<double>::quiet_NaN();
    }
    Row r;
    r.frame = row->frame;
    std::copy(row->value, row->value + LUMAQC_COLUMN_COUNT, r.value.begin());
    return printedValue(r, static_cast<Column>(column));
}

// Works as a comparator: 1 when b belongs before a, -1 when a belongs before b, 0 for a tie or a
// null event.
int lumaqc_event_order(const lumaqc_event* a, const lumaqc_event* b) {
    // sortEvents is stable: a pair it swaps is in the wrong order, one it keeps both ways is a tie.
    const auto swaps = [](const lumaqc_event* x, const lumaqc_event* y) {
        // The peak serves as a tag, 0.0 for x and 1.0 for y, so the first element after sorting
        // shows whether they changed places. The events' real peaks are not passed on, and a null
        // detector becomes empty text.
        std::vector<Event> pair{Event{x->detector != nullptr ? x->detector : "", x->first_frame, x->last_frame, 0.0},
                                Event{y->detector != nullptr ? y->detector : "", y->first_frame, y->last_frame, 1.0}};
        sortEvents(pair);
        return pair[0].peak == 1.0;
    };
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // Both orders are tried because one unswapped pair could be either sorted or tied.
    return swaps(a, b) ? 1 : swaps(b, a) ? -1 : 0;
}

size_t lumaqc_timecode(int64_t frame, double fps, char* buffer, size_t size) {
    return give(timecode(frame, fps), buffer, size);
}

}  // extern "C"
