#include "api/summary.h"

#include <cmath>

#include "app/json.h"
#include "report/reportSink.h"

void RunSummary::add(const Row& row, std::vector<Event>& closed, std::vector<Event>& opened) {
    frames_++;
    const size_t before = closed.size();
    tracker_.add(row, closed, &opened);
    events_.insert(events_.end(), closed.begin() + static_cast<ptrdiff_t>(before), closed.end());
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const double v = row.value[static_cast<size_t>(c)];
        if (std::isfinite(v)) {
            Stats& s = stats_[static_cast<size_t>(c)];
            s.count++;
            s.min = std::fmin(s.min, v);
            s.max = std::fmax(s.max, v);
            s.sum += v;
        }
    }
}

void RunSummary::finish(std::vector<Event>& closed) {
    const size_t before = closed.size();
    tracker_.finish(closed);
    events_.insert(events_.end(), closed.begin() + static_cast<ptrdiff_t>(before), closed.end());
}

std::string RunSummary::json(const char* endName, double fps) const {
    std::vector<Event> events = events_;
    sortEvents(events);
    JsonObject indicators;
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const Stats& s = stats_[static_cast<size_t>(c)];
        JsonObject o;
        o.integer("count", s.count);
        if (s.count > 0) {
            o.number("min", s.min).number("max", s.max).number("mean", s.sum / static_cast<double>(s.count));
        } else {
            o.null("min").null("max").null("mean");
        }
        indicators.raw(COLUMNS[static_cast<size_t>(c)].jsonName, o.str());
    }
    JsonObject summary;
    summary.string("type", "summary")
        .integer("frames", frames())
        .string("end", endName)
        .raw("indicators", indicators.str())
        .raw("events", eventsJson(events, fps));
    return summary.str();
}
