// The C interface: an analyser wraps one run of the engine, fed by pushed planes (the engine on a
// thread of its own) or by a source the library opens (the engine on the caller's thread), and hands
// its rows and then its events to the caller as items.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "api/analyserState.h"
#include "run/optionValues.h"

static_assert(static_cast<int>(LUMAQC_COLUMN_COUNT) == static_cast<int>(COLUMN_COUNT), "the public columns follow the indicator list");
static_assert(COLUMN_COUNT <= 16, "Row::kept has a bit per column");

namespace {

constexpr int64_t INT32_LIMIT = 2147483647;

// Detector names as static text, so that events can point at them.
// A live input adds its own happenings.
const char* const DETECTOR_NAMES[] = {"blackout", "freezing",    "freeze",      "flicker",       "blockiness",
                                      "blur",     "interlace",   "noise",       "block_loss",    "slice",
                                      "signal_lost", "new_segment", "frames_skipped"};

// Returns the table's own pointer, not the event's string, so an item can outlive the Event it was
// made from. A detector whose name is not in the table reaches the caller as "unknown", so a new
// one has to be added there as well.
const char* detectorText(const std::string& name) {
    for (const char* known : DETECTOR_NAMES) {
        if (name == known) {
            return known;
        }
    }
    return "unknown";
}

// The analyser a thread's last call was refused on as busy, with its message for that thread only.
thread_local const lumaqc_analyser* busyAnalyser = nullptr;
const char BUSY_MESSAGE[] = "another thread is using this analyser";

PendingItem rowItem(const Row& row, double fps) {
    PendingItem pending;
    pending.extra = row.extra;
    lumaqc_item& item = pending.item;
    item.kind = LUMAQC_ITEM_ROW;
    item.row.frame = row.frame;
    // The frame index counts from the start of the input, so the time does too: frame 50 at 25 fps
    // is at 2.0 seconds, even when the run started at frame 40.
    item.row.time = row.frame / fps;
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const double v = row.value[static_cast<size_t>(c)];
        item.row.value[c] = v;
        // The kept bit is tested first: a column that repeats a previous -1.0 is reported as kept,
        // not as not measured.
        item.row.state[c] = (row.kept & (1u << c)) != 0 ? LUMAQC_KEPT : v == -1.0 ? LUMAQC_NOT_MEASURED
                                                                                    : LUMAQC_MEASURED;
    }
    return pending;
}

PendingItem eventItem(const Event& e, double fps, int kind = LUMAQC_ITEM_EVENT) {
    PendingItem pending;
    pending.confidence = e.confidence;
    lumaqc_item& item = pending.item;
    item.kind = kind;
    item.event.detector = detectorText(e.detector);
    item.event.first_frame = e.first;
    item.event.last_frame = e.last;
    item.event.start_seconds = eventStart(e, fps);
    item.event.end_seconds = eventEnd(e, fps);
    item.event.duration = eventDuration(e, fps);
    item.event.peak = e.peak;
    return pending;
}

}  // namespace

// With the extra measures switched off the engine leaves them at 0, which could pass for a
// measurement; NaN marks them as absent.
PendingItem lumaqcRowItem(const lumaqc_analyser* a, const Row& row) {
    PendingItem item = rowItem(row, a->fps);
    item.at = row.frame;
    if (!a->extras) {
        item.extra.fill(std::numeric_limits<double>::quiet_NaN());
    }
    return item;
}

namespace {

// Called for every row, on the engine's thread: the row, then the events it closed and those it
// opened.
bool takeRow(lumaqc_analyser* a, const Row& row) {
    // The row is converted before the lock is taken, so the caller's thread is kept from the queue
    // only while the summary and the items are updated.
    PendingItem item = lumaqcRowItem(a, row);
    std::vector<Event> closed;
    std::vector<Event> opened;
    std::lock_guard<std::mutex> lock(a->itemsMutex);
    // Sorts this row's event changes into `closed` and `opened`. The row's item is queued first,
    // so a reader meets the row before the events it caused, and each of those carries the row's
    // frame in `at`.
    a->summary->add(row, closed, opened);
    a->items.push_back(std::move(item));
    for (const Event& e : closed) {
        a->items.push_back(eventItem(e, a->fps));
        a->items.back().at = row.frame;
    }
    for (const Event& e : opened) {
        a->items.push_back(eventItem(e, a->fps, LUMAQC_ITEM_EVENT_OPENED));
        a->items.back().at = row.frame;
    }
    // Widened before the addition, so the largest int32_t frame index does not overflow. close()
    // uses this as the position of the events that are still open at the end.
    a->nextFrame = static_cast<int64_t>(row.frame) + 1;
    // The consumer never ends the run itself; a stop reaches the engine through the `cancelled`
    // flag instead.
    return true;
}

// Hands the waiting items to the callback, on the caller's thread. False when the callback stopped.
bool deliver(lumaqc_analyser* a) {
    // Without a callback the items stay in the queue, where lumaqc_poll() picks them up.
    if (a->callback == nullptr) {
        return true;
    }
    for (;;) {
        {
            // The lock covers only the move out of the queue and is released before the callback
            // runs, so the engine's thread can go on adding rows however long the callback takes.
            std::lock_guard<std::mutex> lock(a->itemsMutex);
            if (a->items.empty()) {
                return true;
            }
            // `current` keeps the whole PendingItem, including the extra measures and the
            // confidence that lumaqc_item is not given here, after the item has left the queue.
            a->current = a->items.front();
            a->hasCurrent = true;
            a->items.pop_front();
        }
        const lumaqc_item item = a->current.item;
        // The callback gets a pointer to a local copy that is gone after the call. A non-zero
        // return stops the run: this item has already been taken out, later ones stay queued, and
        // callbackStopped lets lumaqc_finish() tell this stop from a plain cancel.
        if (a->callback(&item, a->user) != 0) {
            a->callbackStopped = true;
            a->cancelled.store(true);
            return false;
        }
    }
}

// After the last row: the events still open join the items, and the summary is written.
void close(lumaqc_analyser* a, const RunEnding& ending) {
    std::vector<Event> closed;
    {
        std::lock_guard<std::mutex> lock(a->itemsMutex);
        a->summary->finish(closed);
        for (const Event& e : closed) {
            a->items.push_back(eventItem(e, a->fps));
            // These events were closed by the end of the run, not by a row, so they are placed one
            // past the last row: after frame 99, `at` is 100.
            a->items.back().at = a->nextFrame;
        }
    }
    // The summary is written only after finish() has closed the open events. The phase changes
    // last, because lumaqc_frames() and lumaqc_summary_json() refuse to answer until it is Done.
    a->summaryJson = a->summary->json(endingName(ending), a->fps);
    a->phase = Phase::Done;
}

// Returns the first problem as text, or an empty string. `o` is written only after all the checks
// have passed, so refused settings leave the options as they were.
std::string checkEvents(const lumaqc_event_settings& s, EventOptions* o) {
    const struct {
        const char* name;
        int32_t value;
    } counts[] = {{"freeze_frames", s.freeze_frames},
                  {"flicker_reversals", s.flicker_reversals},
                  {"flicker_gap", s.flicker_gap},
                  {"event_frames", s.event_frames}};
    for (const auto& c : counts) {
        if (c.value < 1 || c.value > EVENT_FRAMES_MAX) {
            return std::string(c.name) + " is " + std::to_string(c.value) + ": expected a whole number from 1 to " +
                   std::to_string(EVENT_FRAMES_MAX);
        }
    }
    const double thresholds[] = {s.freeze_tolerance, s.flicker_swing, s.blockiness_below, s.blur_above,
                                 s.interlace_above,  s.noise_above,   s.block_loss_above, s.slice_above};
    for (const double t : thresholds) {
        // Only infinities are refused; isinf() is false for NaN, so that value passes through to
        // the options.
        if (std::isinf(t)) {
            return "an event threshold is infinite: expected a number, or NaN to switch the detector off";
        }
    }
    o->freezeTolerance = s.freeze_tolerance;
    o->freezeFrames = s.freeze_frames;
    o->flickerSwing = s.flicker_swing;
    o->flickerReversals = s.flicker_reversals;
    o->flickerGap = s.flicker_gap;
    o->blockinessBelow = s.blockiness_below;
    o->blurAbove = s.blur_above;
    o->interlaceAbove = s.interlace_above;
    o->noiseAbove = s.noise_above;
    o->blockLossAbove = s.block_loss_above;
    o->sliceAbove = s.slice_above;
    o->thresholdFrames = s.event_frames;
    return {};
}

std::string sizeProblem(int32_t width, int32_t height, int64_t maxPixels) {
    if (width < 1 || height < 1) {
        return "the frame size " + std::to_string(width) + "x" + std::to_string(height) +
               " is invalid: width and height must be at least 1";
    }
    // The limit works out as 2147483647 / 3 = 715827882 pixels, rounded down. 20000x20000 is
    // 400000000 and passes, 30000x30000 is 900000000 and is refused. The product of two int32_t
    // values fits in 64 bits, so the multiplication cannot overflow.
    if (static_cast<int64_t>(width) * height > INT32_LIMIT / 3) {  // width x height x 3 > INT32_LIMIT, without overflow
        return "frames of " + std::to_string(width) + "x" + std::to_string(height) +
               " are too large: width x height x 3 must be at most 2147483647";
    }
    if (maxPixels > 0 && static_cast<int64_t>(width) * height > maxPixels) {
        return "frames of " + std::to_string(width) + "x" + std::to_string(height) + " have more than max_pixels (" +
               std::to_string(maxPixels) + ") pixels";
    }
    return {};
}

// Checks the settings both modes share; empty when they are usable.
std::string applySettings(lumaqc_analyser* a, const lumaqc_settings* s) {
    if (s == nullptr) {
        return "settings is NULL";
    }
    // Written as the negation of the accepted range so that NaN, for which every comparison here
    // is false, is refused as well.
    if (!(s->fps == 0.0 || (s->fps >= 0.01 && s->fps <= 1000.0))) {
        return "fps must be 0 (the default) or from 0.01 to 1000";
    }
    if (s->threads < 0) {
        return "threads must be 0 (one per core) or more";
    }
    if (s->max_pixels < 0) {
        return "max_pixels must be 0 (no limit) or more";
    }
    a->fps = s->fps > 0.0 ? s->fps : 25.0;
    a->threads = s->threads;
    a->maxPixels = s->max_pixels;
    // The size is stored unchecked; lumaqc_analyser_create() passes it to sizeProblem()
    // afterwards, before it is used to make the push source.
    a->width = s->width;
    a->height = s->height;
    const std::string problem = checkEvents(s->events, &a->events);
    if (problem.empty()) {
        // The summary takes the event options, so it is made only once they have been accepted and
        // filled in.
        a->summary = std::make_unique<RunSummary>(a->events);
    }
    return problem;
}

// Gives null when the memory for the analyser cannot be had, which lumaqc_analyser_create() turns
// into a status; a std::bad_alloc from this new would have to cross the C interface.
lumaqc_analyser* allocate() { return new (std::nothrow) lumaqc_analyser; }

}  // namespace

// Claims the analyser for one call. The exchange succeeds for one thread at a time and does not
// wait, so a second caller is refused at once. The refusal is noted per thread: the message
// belongs to the call that holds the analyser, and writing to it from here would race with that
// call. A successful claim clears the note.
AnalyserUse::AnalyserUse(lumaqc_analyser* a) : a_(a) {
    bool expected = false;
    owned_ = a_->busy.compare_exchange_strong(expected, true);
    busyAnalyser = owned_ ? nullptr : a_;
}

AnalyserUse::~AnalyserUse() {
    // A refused use must not clear the flag, or it would open the analyser to a third thread while
    // the owner is still working.
    if (owned_) {
        a_->busy.store(false);
    }
}

extern "C" {

int lumaqc_version(void) { return LUMAQC_VERSION_NUMBER; }

const char* lumaqc_version_string(void) { return LUMAQC_VERSION_STRING; }

const char* lumaqc_column_name(int column) {
    return column >= 0 && column < COLUMN_COUNT ? COLUMNS[static_cast<size_t>(column)].jsonName : nullptr;
}

const char* lumaqc_status_text(int status) {
    switch (status) {
    case LUMAQC_OK:
        return "success";
    case LUMAQC_ERROR_ARGUMENT:
        return "invalid argument";
    case LUMAQC_ERROR_STATE:
        return "call out of order";
    case LUMAQC_ERROR_BUSY:
        return "analyser in use by another thread";
    case LUMAQC_ERROR_INPUT:
        return "input error";
    case LUMAQC_ERROR_MEMORY:
        return "out of memory";
    case LUMAQC_ERROR_UNSUPPORTED:
        return "not supported";
    case LUMAQC_ERROR_CANCELLED:
        return "cancelled";
    case LUMAQC_ERROR_INTERNAL:
        return "internal error";
    default:
        return "unknown status";
    }
}

lumaqc_status lumaqc_settings_init(lumaqc_settings* s) {
    if (s == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // What is not set below stays zero: fps 0 becomes 25 in applySettings() and threads 0 lets the
    // engine choose. Width and height stay 0 too, which sizeProblem() refuses, so the caller has
    // to fill them in for a pushed run.
    const EventOptions d = defaultEventOptions();
    *s = lumaqc_settings{};
    // Has to be set explicitly: lumaqc_analyser_create() refuses any count but -1, so a struct
    // that was merely zeroed would not do.
    s->frames = -1;
    s->max_pixels = DEFAULT_MAX_PIXELS;
    // Filled by position, so the order has to follow the fields of lumaqc_event_settings; two
    // swapped values of the same type would still compile.
    s->events = lumaqc_event_settings{d.freezeTolerance, d.freezeFrames,   d.flickerSwing,     d.flickerReversals,
                                      d.flickerGap,      d.blockinessBelow, d.blurAbove,       d.interlaceAbove,
                                      d.noiseAbove,      d.blockLossAbove,  d.sliceAbove,      d.thresholdFrames};
    return LUMAQC_OK;
}

lumaqc_status lumaqc_analyser_create(const lumaqc_settings* settings, lumaqc_analyser** out) {
    if (out == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // `*out` is set before the settings are checked, so a refused creation still hands the caller
    // an analyser to read the error message from and then free. It is null only when the
    // allocation failed.
    lumaqc_analyser* a = *out = allocate();
    if (a == nullptr) {
        return LUMAQC_ERROR_MEMORY;
    }
    std::string problem = applySettings(a, settings);
    if (problem.empty()) {
        problem = sizeProblem(a->width, a->height, a->maxPixels);
    }
    // `settings` can be read here because applySettings() reports a null pointer as a problem,
    // which ends the condition before this point.
    if (problem.empty() && (settings->start != 0 || settings->frames != -1)) {
        problem = "start and frames apply to an opened input; a pushed run analyses every frame it is given";
    }
    if (!problem.empty()) {
        // Kept apart from the message of the last call, so that a later lumaqc_push() or
        // lumaqc_finish() can still say why the creation failed.
        a->refusal = problem;
        return a->fail(LUMAQC_ERROR_ARGUMENT, problem);
    }
    a->pushSource = std::make_unique<PushSource>(a->width, a->height);
    a->mode = Mode::Push;
    return LUMAQC_OK;
}

lumaqc_status lumaqc_analyser_free(lumaqc_analyser* a) {
    // Deleting a null pointer does nothing, so a null analyser is accepted.
    delete a;
    return LUMAQC_OK;
}

const char* lumaqc_error_message(const lumaqc_analyser* a) {
    if (a == nullptr) {
        return "the analyser is NULL";
    }
    // Answers a refused thread with fixed text, without reading a->message, which the thread that
    // holds the analyser may be changing at that moment.
    if (busyAnalyser == a) {
        return BUSY_MESSAGE;
    }
    return a->message.c_str();
}

lumaqc_status lumaqc_set_callback(lumaqc_analyser* a, lumaqc_callback callback, void* user) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    AnalyserUse use(a);
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    a->callback = callback;
    a->user = user;
    // Items that were already waiting go to the new callback at once, so this call can itself be
    // stopped by it. A null callback goes back to polling.
    return deliver(a) ? LUMAQC_OK : a->fail(LUMAQC_ERROR_CANCELLED, "the callback stopped the run");
}

lumaqc_status lumaqc_poll(lumaqc_analyser* a, lumaqc_item* item, int* got) {
    if (a == nullptr || item == nullptr || got == nullptr) {
        if (a != nullptr) {
            a->message = "lumaqc_poll needs an item and a flag to fill";
        }
        return LUMAQC_ERROR_ARGUMENT;
    }
    AnalyserUse use(a);
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    // The engine's thread may be adding items meanwhile. An empty queue gives LUMAQC_OK with *got
    // at 0, which says only that nothing is waiting now, not that the run has ended.
    std::lock_guard<std::mutex> lock(a->itemsMutex);
    *got = a->items.empty() ? 0 : 1;
    if (*got != 0) {
        a->current = a->items.front();
        a->hasCurrent = true;
        *item = a->current.item;
        a->items.pop_front();
    }
    return LUMAQC_OK;
}

// Takes one luma plane. The arguments are checked before anything starts; the first accepted plane
// then fixes the run's bit depth, opens a converter if one is needed and starts the engine's
// thread. Each accepted plane goes to that thread through the push source, and the rows ready by
// then are delivered before returning. Rows can lag behind the planes, and lumaqc_finish()
// delivers the rest.
lumaqc_status lumaqc_push(lumaqc_analyser* a, const void* plane, size_t size, size_t stride, int bitDepth) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    AnalyserUse use(a);
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    if (a->mode != Mode::Push) {
        return a->fail(LUMAQC_ERROR_STATE, a->mode == Mode::Failed ? "the analyser was not created: " + a->refusal
                                                                   : "lumaqc_push needs an analyser made by "
                                                                     "lumaqc_analyser_create; this one reads a file");
    }
    if (a->phase == Phase::Done) {
        return a->fail(LUMAQC_ERROR_STATE, "lumaqc_push after the run ended");
    }
    if (plane == nullptr) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "the plane is NULL");
    }
    if (bitDepth != 8 && bitDepth != 9 && bitDepth != 10 && bitDepth != 12 && bitDepth != 14 && bitDepth != 16) {
        return a->fail(LUMAQC_ERROR_ARGUMENT,
                       "bit depth " + std::to_string(bitDepth) + " is not supported (8, 9, 10, 12, 14 or 16)");
    }
    const size_t sample = bitDepth == 8 ? 1 : 2;
    const size_t rowBytes = static_cast<size_t>(a->width) * sample;
    if (stride < rowBytes) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "the stride of " + std::to_string(stride) +
                                                  " bytes is less than a row of " + std::to_string(rowBytes) + " bytes");
    }
    if (sample == 2 && (stride % 2 != 0 || reinterpret_cast<uintptr_t>(plane) % 2 != 0)) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "16-bit samples need an even stride and an aligned plane");
    }
    size_t needed = 0;
    // The last row needs no padding after it. For 1920x1080 at 8 bits with a stride of 2048, that
    // is 2048 * 1079 + 1920 = 2211712 bytes, not 2048 * 1080 = 2211840. Both steps check for
    // overflow, since a wrapped result would let a short plane pass the size test below.
    if (__builtin_mul_overflow(stride, static_cast<size_t>(a->height - 1), &needed) ||
        __builtin_add_overflow(needed, rowBytes, &needed)) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "the stride of " + std::to_string(stride) + " bytes is too large");
    }
    if (size < needed) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "the plane holds " + std::to_string(size) + " bytes; a " +
                                                  std::to_string(a->width) + "x" + std::to_string(a->height) +
                                                  " plane with a stride of " + std::to_string(stride) + " needs " +
                                                  std::to_string(needed));
    }
    if (a->runDepth != 0 && a->runDepth != bitDepth) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "every plane of a run has the same bit depth; this run's is " +
                                                  std::to_string(a->runDepth));
    }
    // A runDepth of 0 means that no plane has been accepted yet. It is set only after the
    // converter has opened, so an unsupported depth does not bind the next push to it.
    if (a->runDepth == 0 && sample == 2) {
        std::string problem;
        a->converter = openLumaConverter(a->width, a->height, bitDepth, &problem);
        if (a->converter == nullptr) {
            return a->fail(LUMAQC_ERROR_UNSUPPORTED, problem);
        }
        // The source gets a bare pointer while the analyser owns the converter. It is set before
        // the engine's thread exists, so that thread cannot miss it.
        a->pushSource->setConverter(a->converter.get());
    }
    a->runDepth = bitDepth;
    // Started by the first accepted plane, not at creation, so an analyser that is never fed has
    // no thread.
    if (a->phase == Phase::Ready) {
        a->phase = Phase::Running;
        try {
            a->engine = std::thread([a] {
                RunConfig config;
                config.width = a->width;
                config.height = a->height;
                config.fps = a->fps;
                config.threads = a->threads;
                // Start and count keep their defaults, 0 and -1, so the run goes on until the
                // source ends or this flag is raised, by lumaqc_cancel() or by a callback that
                // stops.
                config.stop = &a->cancelled;
                config.extras = a->extras;
                // The outcome is written on the engine's thread and needs no lock, because
                // lumaqc_finish() reads it only after joining that thread.
                a->outcome = runAnalysis(*a->pushSource, config, [a](const Row& row) { return takeRow(a, row); });
                a->pushSource->analysisEnded();
            });
        } catch (const std::system_error& e) {
            // With no thread to take the planes, the run counts as over, and later calls to push
            // or finish are refused.
            a->phase = Phase::Done;
            return a->fail(LUMAQC_ERROR_MEMORY, std::string("cannot start the analysis thread: ") + e.what());
        }
    }
    if (a->cancelled.load()) {
        return a->fail(LUMAQC_ERROR_CANCELLED, "the run was cancelled");
    }
    if (!a->pushSource->hand(static_cast<const uint8_t*>(plane), stride, bitDepth)) {
        // The flag is read again because lumaqc_cancel() may have been called from another thread
        // since the check above; without it, the analysis ended by itself.
        return a->fail(a->cancelled.load() ? LUMAQC_ERROR_CANCELLED : LUMAQC_ERROR_INTERNAL,
                       a->cancelled.load() ? "the run was cancelled" : "the analysis has ended");
    }
    if (a->pushSource->conversionFailed()) {
        return a->fail(LUMAQC_ERROR_INTERNAL, "the conversion of a " + std::to_string(bitDepth) + "-bit plane failed");
    }
    return deliver(a) ? LUMAQC_OK : a->fail(LUMAQC_ERROR_CANCELLED, "the callback stopped the run");
}

lumaqc_status lumaqc_finish(lumaqc_analyser* a) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    AnalyserUse use(a);
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    if (a->mode != Mode::Push) {
        return a->fail(LUMAQC_ERROR_STATE, a->mode == Mode::Failed ? "the analyser was not created: " + a->refusal
                                                                   : "lumaqc_finish ends a pushed run; use lumaqc_run");
    }
    if (a->phase == Phase::Done) {
        return a->fail(LUMAQC_ERROR_STATE, "lumaqc_finish was already called");
    }
    // The input has to be closed before the join, since the engine analyses until its source ends.
    // When no plane was pushed there is no thread to join, and the outcome keeps its defaults:
    // Complete with 0 frames.
    a->pushSource->close();
    if (a->engine.joinable()) {
        a->engine.join();
    }
    RunEnding ending;
    ending.outcome = a->outcome;
    // Every pushed frame was analysed: the input ending is the run's planned end.
    if (ending.outcome.end == RunEnd::EndOfInput) {
        ending.outcome.end = RunEnd::Complete;
    }
    // The callback's stop reaches the engine through the cancel flag; it is a closed output.
    if (a->callbackStopped) {
        ending.outcome.end = RunEnd::SinkStopped;
    }
    // Worked out after the two adjustments above, so a run stopped by its callback counts as a
    // closed output and not as interrupted.
    ending.interrupted = ending.outcome.end == RunEnd::Interrupted;
    lumaqcRecordDetails(a, ending.outcome, 0, ending.outcome.read.bytes, 0);
    // The phase is Done from here on, so the frame count and the summary can be read even when
    // this call goes on to return an error.
    close(a, ending);
    if (a->pushSource->conversionFailed()) {
        return a->fail(LUMAQC_ERROR_INTERNAL, "the conversion of a high bit depth plane failed");
    }
    // Delivery comes first, so after lumaqc_cancel() the callback still receives the remaining
    // rows and the closing events before the status reports the cancel.
    if (!deliver(a) || a->cancelled.load()) {
        return a->fail(LUMAQC_ERROR_CANCELLED, "the run was cancelled");
    }
    return LUMAQC_OK;
}

lumaqc_status lumaqc_cancel(lumaqc_analyser* a) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // Takes no AnalyserUse, as that would refuse the call while another thread is inside
    // lumaqc_push(), which is just when a cancel is wanted. An atomic store is all it does; the
    // engine notices it between frames.
    a->cancelled.store(true);
    return LUMAQC_OK;
}

lumaqc_status lumaqc_frames(const lumaqc_analyser* a, int64_t* frames) {
    if (a == nullptr || frames == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    if (a->phase != Phase::Done) {
        return LUMAQC_ERROR_STATE;
    }
    *frames = a->summary->frames();
    return LUMAQC_OK;
}

lumaqc_status lumaqc_summary_json(const lumaqc_analyser* a, const char** json) {
    if (a == nullptr || json == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    if (a->phase != Phase::Done) {
        return LUMAQC_ERROR_STATE;
    }
    *json = a->summaryJson.c_str();
    return LUMAQC_OK;
}

}  // extern "C"

// The functions above have internal linkage; these wrappers make them callable from other source
// files, so both ways of running share the same checks, queueing and closing.
lumaqc_analyser* lumaqcAllocate() { return allocate(); }
std::string lumaqcApplySettings(lumaqc_analyser* a, const lumaqc_settings* s) { return applySettings(a, s); }
std::string lumaqcSizeProblem(int32_t w, int32_t h, int64_t maxPixels) { return sizeProblem(w, h, maxPixels); }
bool lumaqcTakeRow(lumaqc_analyser* a, const Row& row) { return takeRow(a, row); }
PendingItem lumaqcEventItem(const Event& e, double fps, int kind) { return eventItem(e, fps, kind); }
bool lumaqcDeliver(lumaqc_analyser* a) { return deliver(a); }
void lumaqcClose(lumaqc_analyser* a, const RunEnding& ending) { close(a, ending); }
