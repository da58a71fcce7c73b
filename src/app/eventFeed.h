// Events as they happen: every row goes through an EventTracker, and each event it makes certain
// (opened) or ends (closed) is handed to every sink right after that row, in frame order. Every
// event is told open before it is told closed, and the closed ones are those findEvents gives.
#pragma once

#include <memory>
#include <vector>

#include "app/engineRows.h"
#include "app/sink.h"

class EventFeed {
public:
    // `fps` gives the events' times in seconds.
    EventFeed(const EventOptions& options, std::vector<RowSink*> sinks, double fps);

    // After the sinks have taken `row`: the events it opens and closes. The times go into the changes.
    void row(const Row& row, double streamTime, double wallTime);
    // After the last row of a stretch of frames (the end of the run, a lost signal, a new segment):
    // the events still open close, and the next row starts afresh.
    void finish(double streamTime, double wallTime);
    // An event found outside the indicators (a lost signal, skipped frames, a new segment).
    void deliver(EventChange::State state, const Event& event, double streamTime, double wallTime);

private:
    EventOptions options_;
    std::vector<RowSink*> sinks_;
    double fps_;
    std::unique_ptr<EventTracker> tracker_;
    std::vector<Event> opened_;
    std::vector<Event> closed_;
};
