/*
 * Opens a live input, waits for a frame, then runs the engine over one stretch of frames after
 * another. firstFrame must succeed before run, because it makes the frame reader and leaves the
 * first frame held in it. Each row is paired with its arrival, added to the statistics, followed
 * by the event tracker and queued with a copy of the live state; deliver hands the queue on.
 * Between stretches, a lost signal goes through regain and a change of size or rate through
 * newSegment. Frame numbers and statistics run on across stretches, while the event tracker starts
 * afresh.
 */
#include "api/liveWatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <thread>
#include <vector>

#include "run/optionValues.h"
#include "run/summaryJson.h"
#include "text/json.h"

namespace {

// Pauses between attempts to reopen a lost input: from the first, doubled up to the last.
constexpr double FIRST_PAUSE = 0.25;
constexpr double LONGEST_PAUSE = 8.0;

// Six significant digits without trailing zeros: 25.0 gives 25 and 29.97002997 gives 29.97.
std::string formatRate(double fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", fps);
    return text;
}

// False for 0 and for NaN too, so a stream without a sensible rate takes the fallback.
bool usableRate(double fps) { return fps >= FPS_MIN && fps <= FPS_MAX; }

}  // namespace

lumaqc_status LiveWatch::firstFrame() {
    const std::string& url = a_->path;
    for (;;) {
        std::string problem;
        // An input that cannot be opened at all fails here without a retry. The attempts are for
        // one that opened and then ended before giving a frame.
        if (!(decoder_ = openLive(request_, &problem))) {
            return a_->fail(LUMAQC_ERROR_UNSUPPORTED, url + ": " + problem);
        }
        LiveFrame frame;
        LiveWait got = LiveWait::Timeout;
        // Short polls let a cancel be noticed between waits.
        while ((got = decoder_->next(&frame, POLL_SECONDS)) == LiveWait::Timeout && !a_->cancelled.load()) {
        }
        // Looked at before the result, so a cancel wins over a frame that came in the same poll.
        if (a_->cancelled.load()) {
            return a_->fail(LUMAQC_ERROR_CANCELLED, "cancelled before the first frame");
        }
        if (got == LiveWait::Frame) {
            // A network input's silence is told by the decoder, which counts from the last packet;
            // the watch's own clock is the backstop. Standard input has only the watch's.
            const double backstop = request_.fd >= 0 ? request_.silenceSeconds : request_.silenceSeconds + 1.0;
            // With loss_after at 2, this clock allows a network input 3 s and standard input 2 s,
            // which gives the decoder a second to report the silence first. Making frames_ also
            // turns started() true.
            frames_ = std::make_unique<LiveFrames>(decoder_.get(), backstop, &a_->cancelled);
            a_->width = frame.width;
            a_->height = frame.height;
            if (a_->fpsAsked == 0.0) {
                a_->fps = usableRate(frame.fps) ? frame.fps : 25.0;
                if (!usableRate(frame.fps)) {
                    lumaqcNote(a_, url + ": the stream gives no usable frame rate; 25 is used (--fps sets one)");
                }
            }
            // The frame has already left the decoder, so it is held for the first read. It is
            // moved from here, so its size and rate have to be taken above.
            frames_->hold(std::move(frame));
            return LUMAQC_OK;
        }
        problem = decoder_->endMessage();
        // An orderly end is final: it is neither counted as a failed attempt nor retried.
        if (decoder_->endOfStream()) {
            return a_->fail(LUMAQC_ERROR_INPUT, url + ": " + problem);
        }
        // Said once, ahead of the first retry. pauseBeforeAttempt raises failures_, so this test
        // has to come before it; with a limit of 0 there is no retry to announce.
        if (failures_ == 0 && reconnectLimit_ != 0) {
            lumaqcNote(a_, url + ": " + problem + "; trying again" +
                               (reconnectLimit_ < 0 ? " until it answers (--reconnect-limit N sets a limit)" : ""));
        }
        // False means either a cancel or no attempts left, and the flag tells which. In the second
        // case `problem` now also holds the number of attempts.
        if (!pauseBeforeAttempt(&problem)) {
            return a_->cancelled.load() ? a_->fail(LUMAQC_ERROR_CANCELLED, "cancelled before the first frame")
                                        : a_->fail(LUMAQC_ERROR_INPUT, url + ": " + problem);
        }
    }
}

lumaqc_status LiveWatch::run() {
    a_->summary->setEvents(false);  // the watch tracks its own, stretch by stretch
    // trackRow and finishStretch use the tracker without a null test, so it is made before the
    // watch begins.
    tracker_ = std::make_unique<EventTracker>(a_->events);
    const lumaqc_status status = watch();
    // Whatever is still waiting reaches the callback, even after it asked to stop.
    while (!deliver() && !a_->items.empty()) {
    }
    return status;
}

// Goes from stretch to stretch until the frame limit, the end of the stream, a stop from the
// callback, a cancel, or a lost signal that does not come back.
lumaqc_status LiveWatch::watch() {
    const int64_t limit = a_->count;
    int64_t analysed = 0;
    int32_t width = a_->width;
    int32_t height = a_->height;
    double fps = a_->fps;
    // The rate the stream states, kept apart from `fps`, the rate of the analysis. If 50 is asked
    // for a stream of 25, changes must still be judged against 25, or each frame would look like a
    // new segment.
    double decodedFps = frames_->held().fps;
    Event skipping{"frames_skipped", 0, 0, 0.0};
    bool skippingOpen = false;
    int32_t lastSkip = 0;
    bool memoryRanOut = false;
    // queue copies state_ into each item, so these fields are filled before the first status goes
    // out.
    state_.signal = 1;
    state_.segments = 1;
    state_.width = width;
    state_.height = height;
    state_.fps = fps;
    sendStatus();
    deliver();
    RunEnding ending;
    RunConfig config;
    config.threads = a_->threads;
    config.stop = &a_->cancelled;
    config.extras = a_->extras;
    for (;;) {
        // Passing nextFrame back keeps the numbering going: after a stretch ending at frame 99 the
        // next starts at 100, or later if regain skipped numbers for a gap. The call also restarts
        // the silence clock.
        frames_->startStretch(width, height, decodedFps, frames_->nextFrame());
        config.width = width;
        config.height = height;
        config.fps = fps;
        config.start = static_cast<int32_t>(frames_->nextFrame());
        // What is left of the limit: of 1000 frames with 400 analysed, this stretch may take 600.
        config.count = limit < 0 ? -1 : limit - analysed;
        const RunOutcome outcome = runAnalysis(*frames_, config, [&](const Row& analysedRow) {
            try {
                // Relies on rows coming in the order the frames were read, one for each, so that
                // the oldest arrival belongs to this row.
                const Arrival arrival = frames_->arrivals().front();
                frames_->arrivals().pop_front();
                Row row = analysedRow;
                // The arrival's number takes dropped frames into account, so it replaces the row's
                // own.
                row.frame = arrival.frame;
                at_ = arrival.frame;
                const LiveStamp& stamp = arrival.stamp;
                lastStreamTime_ = stamp.streamTime;
                if (arrival.skippedNow > 0) {
                    // The event and the status queued below copy state_, so the new total has to
                    // be in place first.
                    state_.frames_skipped = stamp.skipped;
                    if (!skippingOpen) {
                        // Frame 13 with 3 dropped before it opens the event over frames 10 to 12.
                        // It is queued with a peak of 0, as the count is added afterwards.
                        skipping = Event{"frames_skipped", static_cast<int32_t>(arrival.frame - arrival.skippedNow),
                                         arrival.frame - 1, 0.0};
                        skippingOpen = true;
                        queueEvent(Change::Open, skipping, stamp.streamTime, stamp.wallTime);
                    }
                    skipping.last = arrival.frame - 1;
                    // The peak gathers the total while the event is open: 3 dropped and then 2
                    // more give 5.
                    skipping.peak += static_cast<double>(arrival.skippedNow);
                    lastSkip = arrival.frame;
                    sendStatus();
                }
                std::vector<Event> unused;
                a_->summary->add(row, unused, unused);
                for (int c = 0; c < COLUMN_COUNT; c++) {
                    stats_[static_cast<size_t>(c)].add(row.value[static_cast<size_t>(c)]);
                }
                state_.frames_skipped = stamp.skipped;
                // The row is queued after a skip that came before it and ahead of the detector
                // events it opens or closes.
                queue(lumaqcRowItem(a_, row), stamp.streamTime, stamp.wallTime);
                trackRow(row, stamp.streamTime, stamp.wallTime);
                // Skipping ends once a second's worth of frames has gone by without it.
                if (skippingOpen && row.frame - lastSkip >= std::max(1.0, fps)) {
                    // At 25 fps, a last skip before frame 100 closes the event on row 125. Below 1
                    // fps a single frame without a skip is enough.
                    skippingOpen = false;
                    queueEvent(Change::Closed, skipping, stamp.streamTime, stamp.wallTime);
                }
                // The floor of 0 covers a wall clock set back after the frame was decoded.
                state_.lag_seconds = std::max(0.0, wallNow() - stamp.wallTime);
                state_.decode_errors = decoder_->decodeErrors();
                statusIfDue();
                return deliver();
            } catch (const std::bad_alloc&) {
                // The exception is kept from passing through runAnalysis: it is noted here, the
                // engine is told to stop, and it is thrown again after the return.
                memoryRanOut = true;
                return false;
            }
        });
        if (memoryRanOut) {
            throw std::bad_alloc();
        }
        analysed += outcome.frames;
        // An arrival whose row never came would otherwise be paired with a row of the next
        // stretch.
        frames_->arrivals().clear();
        // Items made between stretches carry the number of the frame to come.
        at_ = frames_->nextFrame();
        ending.outcome = outcome;
        // The outcome covers one stretch, but the ending reports the frames of the whole watch.
        ending.outcome.frames = analysed;
        // These cases end the watch. Anything else is taken as the end of a stretch, with the
        // reason in frames_->end().
        if (outcome.end == RunEnd::SinkStopped || outcome.end == RunEnd::Complete || a_->cancelled.load()) {
            break;
        }
        const double now = wallNow();
        // Detector events do not reach across stretches: they close here, ahead of any signal_lost
        // or new_segment item.
        finishStretch(lastStreamTime_, now);
        if (skippingOpen) {
            skippingOpen = false;
            queueEvent(Change::Closed, skipping, lastStreamTime_, now);
        }
        deliver();
        const StretchEnd why = frames_->end();
        if (why == StretchEnd::EndOfStream) {
            ending.outcome.end = RunEnd::EndOfInput;
            break;
        }
        if (why == StretchEnd::Lost && !regain()) {
            break;
        }
        const LiveFrame& next = frames_->held();
        // Reached after a regained signal as well as after a change. A signal that returns with
        // the same size and rate goes on in the same segment.
        if (next.width != width || next.height != height || !frames_->sameRate(next.fps)) {
            width = next.width;
            height = next.height;
            if (a_->fpsAsked == 0.0 && usableRate(next.fps)) {
                fps = next.fps;
            }
            newSegment(next);
            // Taken even when the rate is unusable for the analysis. With the old value, read()
            // would find the held frame different again and end stretch after stretch without
            // consuming it.
            decodedFps = next.fps;
        }
    }
    // Events still open when the watch ends close with it.
    finishStretch(lastStreamTime_, wallNow());
    // Still open only when the loop was left at its first break; the path between stretches closes
    // it.
    if (skippingOpen) {
        queueEvent(Change::Closed, skipping, lastStreamTime_, wallNow());
    }
    deliver();
    // If the callback asked to stop, that is the reason given, even with the cancel flag set.
    ending.interrupted = a_->cancelled.load() && !a_->callbackStopped;
    if (ending.interrupted) {
        ending.outcome.end = RunEnd::Interrupted;
    } else if (ending.outcome.end == RunEnd::EndOfInput) {
        lumaqcNote(a_, a_->path + ": the stream ended after " + std::to_string(analysed) + " frames");
    }
    // Outcome, details and summary are stored before the status is chosen, so a watch that was
    // cancelled or gave up has them too.
    a_->outcome = ending.outcome;
    lumaqcRecordDetails(a_, ending.outcome, 0, 0, 0);
    a_->summaryJson = summaryJson(ending);
    a_->phase = Phase::Done;
    if (ending.interrupted) {
        return a_->fail(LUMAQC_ERROR_CANCELLED, "the watch was cancelled after " + std::to_string(analysed) + " frames");
    }
    if (a_->callbackStopped) {
        return a_->fail(LUMAQC_ERROR_CANCELLED, "the callback stopped the run");
    }
    if (gaveUp_) {
        return a_->fail(LUMAQC_ERROR_INPUT, gaveUpWhy_);
    }
    return LUMAQC_OK;
}

bool LiveWatch::pauseBeforeAttempt(std::string* problem) {
    failures_++;
    // A limit of 3 lets the first three failures lead to another attempt and gives up on the
    // fourth; a limit of 0 gives up on the first.
    if (reconnectLimit_ >= 0 && failures_ > reconnectLimit_) {
        *problem = "gave up after " + std::to_string(failures_) + " failed attempt" + (failures_ == 1 ? "" : "s") +
                   ": " + *problem;
        return false;
    }
    // The pauses are 0.25, 0.5, 1, 2, 4 and 8 s, then stay at 8: the sixth failure gives 0.25 x
    // 2^5. For a huge count the power becomes infinite, and the minimum still yields 8.
    const double pause = std::min(LONGEST_PAUSE, FIRST_PAUSE * std::pow(2.0, static_cast<double>(failures_ - 1)));
    const double until = monoNow() + pause;
    while (monoNow() < until && !a_->cancelled.load()) {
        // Sleeps in short slices so that a cancel cuts the pause short.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !a_->cancelled.load();
}

// After a lost signal: the event opens, the input is reopened until a frame comes (or the attempts
// run out, or a stop), and the event closes with the time it lasted. False when the watch ends.
bool LiveWatch::regain() {
    const std::string& url = a_->path;
    const double lostAt = monoNow();
    const int32_t at = static_cast<int32_t>(frames_->nextFrame());
    Event lost{"signal_lost", at, at, 0.0};
    queueEvent(Change::Open, lost, lastStreamTime_, wallNow());
    // The opening event above still shows signal 1; items queued from here show 0 until the signal
    // is back.
    state_.signal = 0;
    sendStatus();
    deliver();
    std::string why = decoder_->endMessage();
    lumaqcNote(a_, url + ": signal lost" + (why.empty() ? "" : " (" + why + ")"));
    // Each loss has the full number of attempts, whatever was used before.
    failures_ = 0;
    LiveFrame frame;
    for (;;) {
        // The present decoder is asked first: when silence alone ended the stretch it may still
        // deliver. The input is reopened once it reports Ended.
        const LiveWait got = decoder_->next(&frame, POLL_SECONDS);
        statusIfDue();
        deliver();
        if (a_->cancelled.load()) {
            break;
        }
        if (got == LiveWait::Frame) {
            frames_->hold(std::move(frame));
            break;
        }
        if (got == LiveWait::Ended) {
            why = decoder_->endMessage();
            // Leaves without gaveUp_ set, so an orderly end during a loss is not an error of the
            // watch.
            if (decoder_->endOfStream()) {
                break;
            }
            if (!pauseBeforeAttempt(&why)) {
                if (!a_->cancelled.load()) {
                    gaveUp_ = true;
                    gaveUpWhy_ = url + ": " + why;
                    lumaqcNote(a_, gaveUpWhy_);
                }
                break;
            }
            // The old decoder is destroyed before the new one opens, so the two do not exist side
            // by side.
            decoder_.reset();
            std::string problem;
            decoder_ = openLive(request_, &problem);
            // As in firstFrame, an input that cannot be opened at all ends the attempts, whatever
            // the limit.
            if (decoder_ == nullptr) {
                gaveUp_ = true;
                gaveUpWhy_ = url + ": " + problem;
                lumaqcNote(a_, gaveUpWhy_);
                break;
            }
            // The frame reader keeps a bare pointer to the decoder just destroyed, so it needs the
            // new one before the next read.
            frames_->setDecoder(decoder_.get());
        }
    }
    const double seconds = monoNow() - lostAt;
    // The gap is turned into frame numbers: lost at frame 500 for 4 s at 25 fps, the event covers
    // 500 to 599 and the next frame is 600. At least one number is skipped.
    frames_->skipTime(seconds, a_->fps);
    lost.last = static_cast<int32_t>(frames_->nextFrame() - 1);
    lost.peak = seconds;
    at_ = frames_->nextFrame();
    queueEvent(Change::Closed, lost, frames_->holding() ? frames_->held().streamTime : lastStreamTime_, wallNow());
    deliver();
    // A held frame is the mark of success, since the other ways out of the loop leave none.
    if (!frames_->holding()) {
        return false;
    }
    lumaqcNote(a_, url + ": signal back after " + formatRate(std::round(seconds * 10.0) / 10.0) + " s");
    state_.signal = 1;
    sendStatus();
    deliver();
    return true;
}

void LiveWatch::newSegment(const LiveFrame& next) {
    const int32_t at = static_cast<int32_t>(frames_->nextFrame());
    lumaqcNote(a_, a_->path + ": new segment from frame " + std::to_string(at) + ": " + std::to_string(next.width) +
                       "x" + std::to_string(next.height) + " at " + formatRate(next.fps) + " fps");
    // An event of no length, opened and closed at the same frame. Its peak is the segment's
    // number, 2 at the first change.
    const Event segment{"new_segment", at, at, static_cast<double>(state_.segments + 1)};
    queueEvent(Change::Open, segment, next.streamTime, next.wallTime);
    queueEvent(Change::Closed, segment, next.streamTime, next.wallTime);
    // Raised after both events, so they still carry the former segment's state and the status
    // below is the first to show the new one.
    state_.segments++;
    state_.width = next.width;
    state_.height = next.height;
    if (a_->fpsAsked == 0.0 && usableRate(next.fps)) {
        state_.fps = next.fps;
    }
    sendStatus();
    deliver();
}

void LiveWatch::queue(PendingItem item, double streamTime, double wallTime) {
    // Each item has its own copy, so later changes to state_ do not alter items still waiting. The
    // lock is taken just for the push.
    auto live = std::make_shared<lumaqc_live_state>(state_);
    live->stream_time = streamTime;
    live->wall_time = wallTime;
    item.live = std::move(live);
    item.at = at_;
    std::lock_guard<std::mutex> lock(a_->itemsMutex);
    a_->items.push_back(std::move(item));
}

void LiveWatch::queueEvent(Change change, const Event& e, double streamTime, double wallTime) {
    queue(lumaqcEventItem(e, a_->fps, change == Change::Open ? LUMAQC_ITEM_EVENT_OPENED : LUMAQC_ITEM_EVENT),
          streamTime, wallTime);
}

void LiveWatch::sendStatus() {
    // Statuses sent out of turn reset this clock too, so the next regular one comes a full second
    // later.
    lastStatus_ = monoNow();
    PendingItem item;
    item.item.kind = LUMAQC_ITEM_LIVE_STATUS;
    queue(std::move(item), lastStreamTime_, wallNow());
}

void LiveWatch::statusIfDue() {
    if (monoNow() - lastStatus_ >= 1.0) {
        sendStatus();
    }
}

void LiveWatch::trackRow(const Row& row, double streamTime, double wallTime) {
    // Without extras the tracker gets no rows, but the input's own events are still queued by
    // watch and regain.
    if (!a_->extras) {
        return;
    }
    std::vector<Event> closed;
    std::vector<Event> opened;
    tracker_->add(row, closed, &opened);
    // Those closed by this row opened on an earlier one; those it opens are still open.
    for (const Event& e : closed) {
        queueEvent(Change::Closed, e, streamTime, wallTime);
    }
    for (const Event& e : opened) {
        queueEvent(Change::Open, e, streamTime, wallTime);
    }
}

void LiveWatch::finishStretch(double streamTime, double wallTime) {
    std::vector<Event> closed;
    tracker_->finish(closed);
    for (const Event& e : closed) {
        queueEvent(Change::Closed, e, streamTime, wallTime);
    }
    // A fresh tracker keeps the rows of the finished stretch from affecting events of the next.
    tracker_ = std::make_unique<EventTracker>(a_->events);
}

bool LiveWatch::deliver() { return lumaqcDeliver(a_); }

// The summary as the program's live JSON Lines writes it: the events have had their lines.
std::string LiveWatch::summaryJson(const RunEnding& ending) const {
    // stats_ is not reset between stretches, so the indicators cover the whole watch.
    JsonObject summary;
    summary.string("type", "summary")
        .integer("frames", a_->summary->frames())
        .string("end", endingName(ending))
        .raw("indicators", indicatorsJson(stats_));
    return summary.str();
}
