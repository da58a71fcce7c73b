/*
 * Feeds rows to an event tracker and passes the events it opens or ends on to the sinks, stamped
 * with the times the caller gives. The two event lists are members reused from row to row, so they
 * are emptied before each use.
 */
#include "app/eventFeed.h"

#include <utility>

EventFeed::EventFeed(const EventOptions& options, std::vector<RowSink*> sinks, double fps)
    : options_(options), sinks_(std::move(sinks)), fps_(fps), tracker_(std::make_unique<EventTracker>(options)) {}

void EventFeed::deliver(EventChange::State state, const Event& event, double streamTime, double wallTime) {
    const EventChange change = changeOf(state, event, fps_, streamTime, wallTime);
    for (RowSink* s : sinks_) {
        s->event(change);
    }
}

void EventFeed::row(const Row& row, double streamTime, double wallTime) {
    opened_.clear();
    closed_.clear();
    tracker_->add(row, closed_, &opened_);
    // Those closed by this row opened on an earlier one; those it opens are still open.
    for (const Event& e : closed_) {
        deliver(EventChange::State::Closed, e, streamTime, wallTime);
    }
    for (const Event& e : opened_) {
        deliver(EventChange::State::Open, e, streamTime, wallTime);
    }
}

void EventFeed::finish(double streamTime, double wallTime) {
    closed_.clear();
    tracker_->finish(closed_);
    for (const Event& e : closed_) {
        deliver(EventChange::State::Closed, e, streamTime, wallTime);
    }
    // A fresh tracker with the same options forgets the finished stretch, so no event can span the
    // gap.
    tracker_ = std::make_unique<EventTracker>(options_);
}
