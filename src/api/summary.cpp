/*
 * Feeds each row to the column statistics and, while events are on, to the tracker, and keeps its
 * own copy of the events that close. Events still open enter that list only through finish(), so
 * json() called earlier lacks them.
 */
#include "api/summary.h"

#include "text/json.h"
#include "run/summaryJson.h"

void RunSummary::add(const Row& row, std::vector<Event>& closed, std::vector<Event>& opened) {
    frames_++;
    if (eventsOn_) {
        // The caller's vector may already hold events: with 3 in it and 1 closing now, only index
        // 3 is copied.
        const size_t before = closed.size();
        tracker_.add(row, closed, &opened);
        events_.insert(events_.end(), closed.begin() + static_cast<ptrdiff_t>(before), closed.end());
    }
    for (int c = 0; c < COLUMN_COUNT; c++) {
        stats_[static_cast<size_t>(c)].add(row.value[static_cast<size_t>(c)]);
    }
}

void RunSummary::finish(std::vector<Event>& closed) {
    if (!eventsOn_) {
        return;
    }
    const size_t before = closed.size();
    tracker_.finish(closed);
    events_.insert(events_.end(), closed.begin() + static_cast<ptrdiff_t>(before), closed.end());
}

std::string RunSummary::json(const char* endName, double fps) const {
    // A copy is sorted, so events_ keeps its closing order.
    std::vector<Event> events = events_;
    sortEvents(events);
    JsonObject summary;
    summary.string("type", "summary")
        .integer("frames", frames())
        .string("end", endName)
        .raw("indicators", indicatorsJson(stats_))
        .raw("events", eventsJson(events, fps));
    return summary.str();
}
