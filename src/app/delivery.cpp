/*
 * Receives the library's C callbacks and passes each item, through the object given as `user`, to
 * the sinks in their listed order. Measures, confidence and frame number are fetched from
 * `analyser` while the item is in hand, and a nonzero return stops the run.
 */
#include "app/delivery.h"

#include <cstdio>
#include <ctime>
#include <new>

namespace {

double wallNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

void NoteLines::take(const char* line, void* user) {
    auto* self = static_cast<NoteLines*>(user);
    if (self->holding) {
        // Held lines are copied without the "lumaqc: " prefix, so whoever prints them later adds
        // it.
        self->lines.emplace_back(line);
    } else {
        std::fprintf(stderr, "lumaqc: %s\n", line);
    }
}

int Delivery::take(const lumaqc_item* item, void* user) {
    auto* self = static_cast<Delivery*>(user);
    try {
        return item->kind == LUMAQC_ITEM_ROW ? self->row(item->row) : self->event(*item);
    } catch (const std::bad_alloc&) {
        self->memoryRanOut = true;
        return 1;
    }
}

int Delivery::row(const lumaqc_row& row) {
    FrameRow told;
    told.row = row;
    for (int m = 0; m < LUMAQC_MEASURE_COUNT; m++) {
        lumaqc_item_measure(analyser, m, &told.measure[m]);
    }
    if (progress != nullptr) {
        progress->beforeRow();
    }
    bool more = true;
    for (RowSink* s : sinks) {
        // The sink is called before `more` is tested, so a false from one does not keep the row
        // from the rest.
        more = s->row(told) && more;
    }
    return more ? 0 : 1;
}

int Delivery::event(const lumaqc_item& item) {
    EventChange change;
    change.state = item.kind == LUMAQC_ITEM_EVENT_OPENED ? EventChange::State::Open : EventChange::State::Closed;
    change.event = item.event;
    lumaqc_item_confidence(analyser, &change.confidence);
    int64_t at = 0;
    lumaqc_item_frame(analyser, &at);
    // Frame 50 at 25 fps gives 2.0 seconds.
    change.streamTime = static_cast<double>(at) / fps;
    change.wallTime = wallNow();
    for (RowSink* s : sinks) {
        s->event(change);
    }
    return 0;
}
