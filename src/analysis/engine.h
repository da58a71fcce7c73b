// The run: frames come from a source in order, every frame is analysed, and its row is handed to
// the caller in frame order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "analysis/row.h"

enum class ReadStatus {
    Frame,    // a whole luma plane was read
    End,      // the input ended at a frame boundary
    Partial,  // the input ended inside the frame's luma plane
    Error,    // the read failed; `error` holds errno
};

struct ReadResult {
    ReadStatus status = ReadStatus::Frame;
    int64_t bytes = 0;  // luma bytes read for this frame
    int error = 0;
};

// A frame's luma plane in memory its source owns, width x height bytes, row-major with no padding;
// it stays there unchanged until the source gets `token` back.
struct LentFrame {
    const uint8_t* luma = nullptr;
    uint64_t token = 0;
    // Where a source lends frames early: the frame's place, counted from the first frame lent (or,
    // when nothing is lent, the place where the frames end). A place before the one the run expects
    // means the frames lent from there on were taken back.
    int64_t at = 0;
};

// How far the frames an early-lending source lent are final: frames 0 .. final - 1 are, and the next
// lend() gives the frame at `next` (below the frames lent when some were taken back).
struct Settled {
    int64_t final = 0;
    int64_t next = 0;
};

// Delivers the luma planes of consecutive frames, the first being the run's start frame.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Fills `luma` with the next frame's width x height luma bytes, row-major with no padding.
    virtual ReadResult read(uint8_t* luma) = 0;
    // A source that already holds each frame in memory of its own (a decoder's picture) lends it
    // instead of copying it: when lends() is true the run takes frames with lend() instead of read()
    // and gives each one back, on the thread that lent it, once no worker reads it any more. A lend
    // whose status is not Frame lends nothing.
    virtual bool lends() const { return false; }
    virtual ReadResult lend(LentFrame* /*frame*/) { return ReadResult{ReadStatus::Error, 0, 0}; }
    virtual void giveBack(uint64_t /*token*/) {}
    // A lending source whose frames may still be replaced (a decoder on several threads decodes a
    // damaged file again on one, and only the frames the damage cannot have touched stand) holds
    // each frame back until it is final, unless the run asks it with lendEarly() to lend frames as
    // soon as they are decoded. It then returns true, says each frame's place in LentFrame::at, and
    // the run emits a frame's row only once settle() says the frame is final; frames taken back are
    // given back by the run and lent again, as decoded anew, from their place on.
    virtual bool lendEarly() { return false; }
    // How far the lent frames are final. With `wait`, waits until frame k is final, taken back, or
    // the source has ended (every frame lent before the end is final or taken back).
    virtual Settled settle(int64_t /*k*/, bool /*wait*/) { return Settled{}; }
    // A source whose frames each lie at a place of their own (a regular file) can read any of them,
    // from any thread, at any time: the workers then read the frames they analyse themselves. k
    // counts from the first frame delivered; readAt(k) gives what the k-th read() would.
    virtual bool readsAnywhere() const { return false; }
    // Whether the source works on threads of its own that need the cores too (a decoder's): a run
    // that picks its worker count itself then leaves the source half the cores.
    virtual bool sharesCores() const { return false; }
    virtual ReadResult readAt(int64_t /*k*/, uint8_t* /*luma*/) const { return ReadResult{ReadStatus::Error, 0, 0}; }
    // Whether readAt may read a frame again, giving the same bytes (a regular file's).
    virtual bool readsAgain() const { return false; }
};

// Signature of pthread_create, so tests can make starting a worker fail.
using ThreadStarter = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The cores this process may run on (its affinity mask, as taskset or a container's CPU set leaves
// it), else the online ones.
inline int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// Worker threads a run uses at most, whatever it is asked for: more only cost memory. The
// --threads option accepts 0 to this.
inline constexpr int MAX_THREADS = 64;

struct RunConfig {
    int32_t width = 0;
    int32_t height = 0;
    double fps = 25.0;
    int32_t start = 0;   // index of the first frame the source delivers
    int64_t count = -1;  // frames to analyse; -1 analyses until the source ends
    int threads = 0;     // worker threads (at most MAX_THREADS); 0 picks the cores this process may run on
                         // (half of them for a source that shares them); 1 analyses on the calling thread
    const std::atomic<bool>* stop = nullptr;  // when set, the run ends after the frame in hand
    // Starts the workers (pthread_create when null). Workers that cannot be started are done
    // without; with none, the calling thread analyses every frame itself.
    ThreadStarter startThread = nullptr;
    // Whether rows carry the extra measures (Row::extra); a run whose outputs never read them leaves
    // them at 0 and spares their cost.
    bool extras = true;
};

enum class RunEnd {
    Complete,     // every requested frame was analysed
    EndOfInput,   // the input ended at a frame boundary (before the requested count, or with no count)
    Incomplete,   // the input ended inside a frame
    ReadError,    // a read failed
    Interrupted,  // the stop flag was raised
    SinkStopped,  // the row consumer asked to stop
};

struct RunOutcome {
    RunEnd end = RunEnd::Complete;
    int64_t frames = 0;   // rows emitted
    int32_t failedFrame = 0;  // index of the frame whose read ended the run (Incomplete, ReadError)
    ReadResult read;          // that read
};

// Called with every row in frame order; returning false ends the run after that row.
using RowConsumer = std::function<bool(const Row&)>;

RunOutcome runAnalysis(FrameSource& source, const RunConfig& config, const RowConsumer& consume);
