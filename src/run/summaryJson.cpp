/*
 * Builds the JSON pieces of a run's summary as text. Events become an array of objects whose
 * members come from addEventMembers, so other lines that hold an event can add the same ones.
 * Column statistics become one object keyed by each column's JSON name.
 */
#include "run/summaryJson.h"

// The end is the start of the frame after the last: frames 0 to 24 at 25 fps end at frame 25, one
// second. Widening before the addition keeps the largest 32-bit frame number from overflowing.
void addEventMembers(JsonObject& o, const Event& e, double fps) {
    o.string("detector", e.detector)
        .integer("first_frame", e.first)
        .integer("last_frame", e.last)
        .string("start", timecode(e.first, fps))
        .string("end", timecode(static_cast<int64_t>(e.last) + 1, fps))
        .number("start_seconds", eventStart(e, fps))
        .number("end_seconds", eventEnd(e, fps))
        .number("duration", eventDuration(e, fps))
        .number("peak", e.peak)
        .number("confidence", e.confidence);
}

std::string eventsJson(const std::vector<Event>& events, double fps) {
    std::string out = "[";
    for (const Event& e : events) {
        JsonObject o;
        addEventMembers(o, e, fps);
        // The opening bracket alone has size 1, so the first event gets no comma.
        if (out.size() > 1) {
            out += ",";
        }
        out += o.str();
    }
    return out + "]";
}

std::string indicatorsJson(const std::array<ColumnSummary, COLUMN_COUNT>& stats) {
    JsonObject indicators;
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const ColumnSummary& s = stats[static_cast<size_t>(c)];
        JsonObject o;
        o.integer("count", s.measured);
        if (s.measured > 0) {
            o.number("min", s.min).number("max", s.max).number("mean", s.mean());
        } else {
            // With nothing measured there is no minimum or mean, so the members stay but hold
            // null.
            o.null("min").null("max").null("mean");
        }
        indicators.raw(COLUMNS[static_cast<size_t>(c)].jsonName, o.str());
    }
    return indicators.str();
}
