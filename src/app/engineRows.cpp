/*
 * Converts rows, events and endings between the engine's types and the public ones, and runs the
 * engine for consumers that may run out of memory. Kept values are bits on the engine's side and a
 * state per column on the public side, so the two row functions must agree on the bit order.
 * Public events point into a store of detector names that outlives them.
 */
#include "app/engineRows.h"

#include <new>
#include <set>

namespace {

// Detector names as static text, so events can point at them (the run's thread only).
const char* staticName(const std::string& name) {
    // A set's nodes stay put as it grows, so pointers handed out earlier remain valid, and a
    // repeated name gets the pointer of its first insertion. Nothing locks the set.
    static std::set<std::string> names;
    return names.insert(name).first->c_str();
}

}  // namespace

FrameRow publicRow(const Row& row, double fps) {
    FrameRow r;
    r.row.frame = row.frame;
    r.row.time = row.frame / fps;
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const double v = row.value[static_cast<size_t>(c)];
        r.row.value[c] = v;
        // The kept bit is tested before the value, so a kept -1 reads as kept. With kept = 4 and
        // values 7, -1, 3, the states are measured, not measured, kept.
        r.row.state[c] = (row.kept & (1u << c)) != 0 ? LUMAQC_KEPT : v == -1.0 ? LUMAQC_NOT_MEASURED : LUMAQC_MEASURED;
    }
    for (int x = 0; x < EXTRA_COUNT; x++) {
        r.measure[x] = row.extra[static_cast<size_t>(x)];
    }
    return r;
}

Row engineRow(const FrameRow& row) {
    Row r;
    r.frame = row.row.frame;
    for (int c = 0; c < COLUMN_COUNT; c++) {
        r.value[static_cast<size_t>(c)] = row.row.value[c];
        if (row.row.state[c] == LUMAQC_KEPT) {
            // The mask has 16 bits, so column indices must stay below 16. An unmeasured column
            // sets no bit, as its -1 value already tells.
            r.kept = static_cast<uint16_t>(r.kept | (1u << c));
        }
    }
    for (int x = 0; x < EXTRA_COUNT; x++) {
        r.extra[static_cast<size_t>(x)] = row.measure[x];
    }
    return r;
}

lumaqc_event publicEvent(const Event& e, double fps) {
    lumaqc_event p{};
    p.detector = staticName(e.detector);
    p.first_frame = e.first;
    p.last_frame = e.last;
    p.start_seconds = eventStart(e, fps);
    p.end_seconds = eventEnd(e, fps);
    p.duration = eventDuration(e, fps);
    p.peak = e.peak;
    return p;
}

Event engineEvent(const lumaqc_event& e, double confidence) {
    return Event{e.detector, e.first_frame, e.last_frame, e.peak, confidence};
}

EventChange changeOf(EventChange::State state, const Event& event, double fps, double streamTime, double wallTime) {
    EventChange change;
    change.state = state;
    change.event = publicEvent(event, fps);
    change.confidence = event.confidence;
    change.streamTime = streamTime;
    change.wallTime = wallTime;
    return change;
}

RunEnd engineEnd(const OutputEnding& ending) {
    // A recorded signal wins over whatever end the library gave.
    if (ending.interrupted) {
        return RunEnd::Interrupted;
    }
    switch (ending.details.end) {
        case LUMAQC_END_COMPLETE:
            return RunEnd::Complete;
        case LUMAQC_END_END_OF_INPUT:
            return RunEnd::EndOfInput;
        case LUMAQC_END_INCOMPLETE:
            return RunEnd::Incomplete;
        case LUMAQC_END_INTERRUPTED:
            return RunEnd::Interrupted;
        case LUMAQC_END_OUTPUT_CLOSED:
            return RunEnd::SinkStopped;
        default:
            return RunEnd::ReadError;
    }
}

OutputEnding outputEnding(const RunEnding& ending) {
    OutputEnding out;
    out.interrupted = ending.interrupted;
    out.signal = ending.signal;
    const RunOutcome& o = ending.outcome;
    lumaqc_run_details& d = out.details;
    // An end not named in this chain comes out as output closed, so a new RunEnd value needs its
    // own branch here.
    d.end = o.end == RunEnd::Complete     ? LUMAQC_END_COMPLETE
            : o.end == RunEnd::EndOfInput ? LUMAQC_END_END_OF_INPUT
            : o.end == RunEnd::Incomplete ? LUMAQC_END_INCOMPLETE
            : o.end == RunEnd::ReadError  ? LUMAQC_END_READ_ERROR
            : o.end == RunEnd::Interrupted ? LUMAQC_END_INTERRUPTED
                                           : LUMAQC_END_OUTPUT_CLOSED;
    d.failed_frame = o.failedFrame;
    d.frames = o.frames;
    d.frame_bytes_read = o.read.bytes;
    d.read_error = o.end == RunEnd::ReadError ? o.read.error : 0;
    return out;
}

RunOutcome runAnalysisOrThrow(FrameSource& source, const RunConfig& config, const RowConsumer& consume) {
    bool memoryRanOut = false;
    const RunOutcome outcome = runAnalysis(source, config, [&](const Row& row) {
        try {
            return consume(row);
        } catch (const std::bad_alloc&) {
            // Let through, the exception would cross runAnalysis; the flag and the false let it
            // finish first, and its outcome is then dropped.
            memoryRanOut = true;
            return false;
        }
    });
    if (memoryRanOut) {
        throw std::bad_alloc();
    }
    return outcome;
}
