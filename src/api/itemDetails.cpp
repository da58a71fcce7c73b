// The later additions to the C interface: settings set by the program's option names, what an item
// holds beyond its struct (a row's extra measures, an event's confidence), and notes on the input.
#include <cstring>
#include <string>

#include "api/analyserState.h"
#include "run/optionValues.h"

// Lets a caller set an analyser's event options by name, receive notes, and read what the current
// item carries beyond its public struct. The two setters claim the analyser through AnalyserUse
// and report LUMAQC_ERROR_BUSY when they cannot, while the item getters just read the current item
// and need one to have been handed out. Options are taken only in the Ready phase; a note callback
// can be set in any phase. The assertion lets public measure numbers index the extra array
// directly.
static_assert(static_cast<int>(LUMAQC_MEASURE_MEAN_LUMA) == EXTRA_MEAN_LUMA &&
                  static_cast<int>(LUMAQC_MEASURE_FIELD_COMB) == EXTRA_FIELD_COMB &&
                  static_cast<int>(LUMAQC_MEASURE_GRID_STEPS) == EXTRA_GRID_STEPS &&
                  static_cast<int>(LUMAQC_MEASURE_STILL_CHANGE) == EXTRA_STILL_CHANGE && static_cast<int>(EXTRA_COUNT) == static_cast<int>(LUMAQC_MEASURE_COUNT),
              "the public measures follow the extra measures");

// A queued note waits until lumaqc_set_note_callback drains it. The callback gets a pointer into
// line, so it must copy any text it wants to keep.
void lumaqcNote(lumaqc_analyser* a, const std::string& line) {
    if (a->noteCallback != nullptr) {
        a->noteCallback(line.c_str(), a->noteUser);
    } else {
        a->waitingNotes.push_back(line);
    }
}

lumaqc_status lumaqcRefuseUnlessReady(lumaqc_analyser* a, const char* tooLate) {
    // The phase starts as Ready even on a failed analyser, so the mode has to be tested first or
    // the phase test would let it through.
    if (a->mode == Mode::Failed) {
        return a->fail(LUMAQC_ERROR_STATE, "the analyser was not created: " + a->refusal);
    }
    if (a->phase != Phase::Ready) {
        return a->fail(LUMAQC_ERROR_STATE, tooLate);
    }
    return LUMAQC_OK;
}

extern "C" {

const char* lumaqc_measure_name(int measure) {
    return measure >= 0 && measure < EXTRA_COUNT ? EXTRA_NAMES[static_cast<size_t>(measure)] : nullptr;
}

lumaqc_status lumaqc_set_option(lumaqc_analyser* a, const char* name, const char* value) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    AnalyserUse use(a);
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    if (const lumaqc_status refused =
            lumaqcRefuseUnlessReady(a, "options are set before the first frame is pushed or the run starts");
        refused != LUMAQC_OK) {
        return refused;
    }
    if (name == nullptr || value == nullptr) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "the option's name and value must not be NULL");
    }
    EventOptions events = a->events;
    if (std::string error = lumaqcSetEventOption(events, name, value); !error.empty()) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, error);
    }
    a->events = events;
    // The summary is built from the options, so a changed set needs a new one, and setEvents must
    // be repeated on it. The Ready check above means no rows are lost with the old summary.
    a->summary = std::make_unique<RunSummary>(a->events);
    a->summary->setEvents(a->extras);
    return LUMAQC_OK;
}

lumaqc_status lumaqc_item_measure(const lumaqc_analyser* a, int measure, double* value) {
    if (a == nullptr || value == nullptr || measure < 0 || measure >= EXTRA_COUNT) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // Only rows carry extra measures, so while the current item is an event this returns
    // LUMAQC_ERROR_STATE.
    if (!a->hasCurrent || a->current.item.kind != LUMAQC_ITEM_ROW) {
        return LUMAQC_ERROR_STATE;
    }
    *value = a->current.extra[static_cast<size_t>(measure)];
    return LUMAQC_OK;
}

lumaqc_status lumaqc_item_frame(const lumaqc_analyser* a, int64_t* frame) {
    if (a == nullptr || frame == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // The kind is not tested here: rows and events both have a frame.
    if (!a->hasCurrent) {
        return LUMAQC_ERROR_STATE;
    }
    *frame = a->current.at;
    return LUMAQC_OK;
}

lumaqc_status lumaqc_item_confidence(const lumaqc_analyser* a, double* confidence) {
    if (a == nullptr || confidence == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    if (!a->hasCurrent || a->current.item.kind == LUMAQC_ITEM_ROW) {
        return LUMAQC_ERROR_STATE;
    }
    *confidence = a->current.confidence;
    return LUMAQC_OK;
}

lumaqc_status lumaqc_set_note_callback(lumaqc_analyser* a, lumaqc_note_callback callback, void* user) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    AnalyserUse use(a);
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    a->noteCallback = callback;
    a->noteUser = user;
    // Waiting notes go out oldest first. Each is moved out and popped before the callback runs, so
    // its text does not depend on the queue and it cannot be delivered twice. A null callback
    // leaves the queue as it is.
    while (callback != nullptr && !a->waitingNotes.empty()) {
        const std::string line = std::move(a->waitingNotes.front());
        a->waitingNotes.pop_front();
        callback(line.c_str(), user);
    }
    return LUMAQC_OK;
}

}  // extern "C"
