// The run. Workers that live for the whole run each analyse whole frames (the per-frame part of every
// indicator, the temporal ones against the frame before). The calling thread reads ahead into a ring
// of frame buffers allocated once (or the workers read the frames themselves), and hands out the
// rows strictly in frame order through the in-order part. Each frame's values depend only on that
// frame, the one before it and the rows before it, never on which worker took it or when, so every
// thread count gives the same rows.
#include "analysis/engine.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/buffers.h"
#include "analysis/frameWork.h"
#include "tools/definitions.h"

namespace {

RunEnd endOf(ReadStatus status) {
    return status == ReadStatus::End       ? RunEnd::EndOfInput
           : status == ReadStatus::Partial ? RunEnd::Incomplete
                                           : RunEnd::ReadError;
}

// Frames a worker takes at once at most: about a quarter megapixel, so that with small frames the
// hand-over between threads costs little next to the analysis itself.
int64_t framesPerJob(int32_t width, int32_t height) {
    constexpr int64_t JOB_PIXELS = int64_t{1} << 18;
    constexpr int64_t MAX_FRAMES = 16;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t frames = pixels > 0 ? JOB_PIXELS / pixels : MAX_FRAMES;
    return frames < 1 ? 1 : frames > MAX_FRAMES ? MAX_FRAMES : frames;
}

// Consecutive frames a worker takes at once where it reads them again from the source: it reads the
// frame before the first again too, so it compares only frames it read itself, while they are in
// its cache, and waits for no other worker.
constexpr int64_t FRAMES_READ_AGAIN = 4;

// Frames the calling thread measures ahead of their rows from a source that lends frames early:
// more than a decoder on several threads usually holds its frames back (its reorder depth and a
// margin, 3 to 5 frames); with a deeper reorder the measuring waits on the rows.
constexpr int64_t FRAMES_AHEAD = 8;

int workerCount(int threads, bool sourceSharesCores) {
    if (threads <= 0) {
        const int cores = usableCores();
        threads = sourceSharesCores ? std::max(cores / 2, 1) : cores;
    }
    return threads < MAX_THREADS ? threads : MAX_THREADS;
}

// One frame in flight: its luma plane (zero-filled at first, so no analysed byte is ever
// uninitialised; or the source's own, lent), what its analysis leaves, and whether that analysis is
// done.
struct Slot {
    Image frame{};
    FrameWork work;
    std::vector<unsigned char> carry;
    bool done = false;
    bool lent = false;  // frame.data is lent by the source, to be given back with `token`
    uint64_t token = 0;
    // Where the workers read the frames themselves: whether the read is done, and how it went.
    bool readDone = false;
    ReadResult read;
    Mapping mapping;  // frame.data's when it has one of its own, carry in it too
    bool mapped = false;
};

// A large plane of the ring gets a mapping of its own, with the slot's carry after it. False when
// the plane is small or the mapping fails; the heap then serves.
bool mapPlane(Slot& s, size_t bytes, size_t carryBytes) {
    if (bytes < Mapping::HUGE_PAGE) {
        return false;
    }
    const size_t rounded = Mapping::roundUp(bytes, Mapping::HUGE_PAGE);
    uint8_t* at = s.mapping.make(rounded + carryBytes);
    if (at == nullptr) {
        return false;
    }
    s.mapped = true;
    s.frame.data = at;
    s.work.carry = at + rounded;
    return true;
}

class Run {
public:
    Run(FrameSource& source, const RunConfig& config, const RowConsumer& consume)
        : source_(source), config_(config), consume_(consume),
          indicators_(RunParams{static_cast<uint64_t>(config.width), static_cast<uint64_t>(config.height), config.fps}, config.extras) {}

    ~Run() {
        for (Slot& s : slots_) {
            if (s.mapped) {
                continue;
            }
            if (!lending_) {
                freeImage(&s.frame);
            } else if (s.lent) {
                source_.giveBack(s.token);
            }
        }
    }

    RunOutcome go(int workers) {
        // With workers, two more jobs than workers are read ahead, so a worker that finishes takes
        // frames already read instead of waiting while the calling thread reads them. Workers that
        // read frames again take runs of consecutive frames into planes of their own, and one job
        // more than workers is enough for them.
        batch_ = framesPerJob(config_.width, config_.height);
        anywhere_ = batch_ == 1 && !lending_ && source_.readsAnywhere();
        const int started = workers <= 1 ? 0 : startWorkers(workers);
        again_ = anywhere_ && started > 0 && source_.readsAgain();
        if (again_) {
            batch_ = FRAMES_READ_AGAIN;
        }
        // Frames measured ahead keep their slots, and so does the frame before the first of them.
        const bool early = started == 0 && lending_ && source_.lendEarly();
        makeSlots(early     ? static_cast<size_t>(FRAMES_AHEAD + 2)
                  : started == 0 ? 2
                                 : static_cast<size_t>((started + (again_ ? 1 : 2)) * batch_ + 2));
        if (early) {
            analyseEarly();
        } else if (started == 0) {
            analyseInline();
        } else {
            analyseWithWorkers();
            stopWorkers();
        }
        return outcome_;
    }

private:
    // The ring, made while the workers wait for their first frames. Where the workers read frames
    // again the slots hold no planes, and their carries share one mapping.
    void makeSlots(size_t n) {
        slots_ = std::vector<Slot>(n);
        const uint64_t carryStride = indicators_.carryBytes();  // a multiple of 64 bytes
        uint8_t* carries = again_ ? carries_.make(carryStride * n) : nullptr;
        for (Slot& s : slots_) {
            const auto w = static_cast<uint64_t>(config_.width);
            const auto h = static_cast<uint64_t>(config_.height);
            s.frame = makeImage(w, h, nullptr);
            if (again_ && carries != nullptr) {
                s.work.carry = carries;
                carries += carryStride;
            } else if (again_) {
                s.carry.assign(indicators_.carryBytes(), 0);
                s.work.carry = s.carry.data();
            } else if (lending_ || !mapPlane(s, w * h, indicators_.carryBytes())) {
                if (!lending_) {
                    s.frame = callocImage(w, h);
                }
                s.carry.assign(indicators_.carryBytes(), 0);
                s.work.carry = s.carry.data();
            }
        }
    }

    Slot& slot(int64_t k) { return slots_[static_cast<size_t>(k) % slots_.size()]; }

    bool stopRequested() const { return config_.stop != nullptr && config_.stop->load(); }

    bool moreWanted(int64_t k) const { return config_.count < 0 || k < config_.count; }

    int32_t frameIndex(int64_t k) const { return static_cast<int32_t>(config_.start + k); }

    // Reads frame k into its slot, or has the source lend it (giving back the frame the slot held);
    // false (with the outcome set) when the input ends or fails.
    bool readFrame(int64_t k) {
        Slot& s = slot(k);
        ReadResult read;
        if (lending_) {
            if (s.lent) {
                s.lent = false;
                s.frame.data = nullptr;
                source_.giveBack(s.token);
            }
            LentFrame lent;
            read = source_.lend(&lent);
            if (read.status == ReadStatus::Frame) {
                s.frame.data = const_cast<uint8_t*>(lent.luma);
                s.token = lent.token;
                s.lent = true;
            }
        } else {
            read = source_.read(s.frame.data);
        }
        if (read.status == ReadStatus::Frame) {
            return true;
        }
        endAt(k, read);
        return false;
    }

    // The input ended or failed at frame k with `read`.
    void endAt(int64_t k, const ReadResult& read) {
        outcome_.end = endOf(read.status);
        outcome_.failedFrame = frameIndex(k);
        outcome_.read = read;
    }

    // The in-order part of frame k and its row to the consumer; false when the run is to end here.
    bool emit(int64_t k) {
        Row row;
        int failed = 0;
        if (!indicators_.finish(slot(k).work, frameIndex(k), row, &failed)) {
            fatal("the %s indicator failed on frame %d", INDICATORS[static_cast<size_t>(failed)].name, frameIndex(k));
        }
        outcome_.frames++;
        return consume_(row);
    }

    const Image* previousOf(int64_t k) { return k == 0 ? nullptr : &slot(k - 1).frame; }

    void analyseInline() {
        Scratch scratch;
        Scratch shared;
        for (int64_t k = 0; moreWanted(k); k++) {
            if (stopRequested()) {
                outcome_.end = RunEnd::Interrupted;
                return;
            }
            if (!readFrame(k)) {
                return;
            }
            indicators_.measure(&slot(k).frame, previousOf(k), scratch, shared, slot(k).work);
            if (!emit(k)) {
                outcome_.end = RunEnd::SinkStopped;
                return;
            }
        }
    }

    // Frames lent early are measured as they come, and each row waits until its frame is final.
    // Frames taken back are given back and measured again as they come anew, against the frame
    // before them, which is final and still in its slot: a frame is lent only while the slot it
    // takes holds neither a frame not emitted nor the last one emitted.
    void analyseEarly() {
        Scratch scratch;
        Scratch shared;
        const auto ahead = static_cast<int64_t>(slots_.size()) - 2;
        int64_t next = 0;     // the next frame to lend
        int64_t emitted = 0;  // rows emitted
        bool ended = false;   // the source ended at `next` with `endRead`
        ReadResult endRead;
        for (;;) {
            if (stopRequested()) {
                outcome_.end = RunEnd::Interrupted;
                return;
            }
            bool lendMore = !ended && moreWanted(next) && next - emitted <= ahead;
            if (emitted < next) {
                const Settled settled = source_.settle(emitted, !lendMore);
                takeBack(settled.next, next);
                for (const int64_t final = std::min(settled.final, next); emitted < final; emitted++) {
                    if (!emit(emitted)) {
                        outcome_.end = RunEnd::SinkStopped;
                        return;
                    }
                    // Only the last frame emitted is still needed, as the one before the next.
                    if (emitted > 0) {
                        giveBackSlot(slot(emitted - 1));
                    }
                }
                lendMore = !ended && moreWanted(next) && next - emitted <= ahead;
                if (!lendMore) {
                    continue;
                }
            }
            if (!lendMore) {
                if (ended) {
                    endAt(next, endRead);
                }
                return;
            }
            LentFrame lent;
            const ReadResult read = source_.lend(&lent);
            takeBack(lent.at, next);
            if (read.status != ReadStatus::Frame) {
                ended = true;
                endRead = read;
                continue;
            }
            Slot& s = slot(next);
            giveBackSlot(s);
            s.frame.data = const_cast<uint8_t*>(lent.luma);
            s.token = lent.token;
            s.lent = true;
            indicators_.measure(&s.frame, previousOf(next), scratch, shared, s.work);
            next++;
        }
    }

    // Gives back the frames from `from` up to `next` (the source took them back); `next` is then `from`.
    void takeBack(int64_t from, int64_t& next) {
        for (; next > from; next--) {
            giveBackSlot(slot(next - 1));
        }
    }

    void giveBackSlot(Slot& s) {
        if (s.lent) {
            s.lent = false;
            s.frame.data = nullptr;
            source_.giveBack(s.token);
        }
    }

    // ---- workers

    static void* workerMain(void* arg) {
        static_cast<Run*>(arg)->work();
        return nullptr;
    }

    int startWorkers(int workers) {
        const ThreadStarter start = config_.startThread != nullptr ? config_.startThread : pthread_create;
        for (int i = 0; i < workers; i++) {
            pthread_t t;
            if (start(&t, nullptr, workerMain, this) == 0) {
                threads_.push_back(t);
            }
        }
        return static_cast<int>(threads_.size());
    }

    void stopWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        jobReady_.notify_all();
        for (pthread_t t : threads_) {
            pthread_join(t, nullptr);
        }
    }

    // Takes frames in order from the dispatched ones, as many as are there up to a job's worth, until
    // the run closes. While the workers are busy the calling thread reads on, so with small frames a
    // worker finds several waiting and takes them with one hand-over. From a source that reads
    // anywhere, the worker reads its frames itself, so that each is analysed while it is still in
    // the cache it was read into, and no thread beyond the workers competes for the cores.
    void work() {
        Scratch scratch;
        Scratch shared;
        std::array<Plane, 2> planes;  // where the worker reads frames again
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            jobReady_.wait(lock, [&] { return closing_ || nextJob_ < dispatched_; });
            if (nextJob_ < dispatched_) {
                const int64_t first = nextJob_;
                const int64_t end = dispatched_ - first < batch_ ? dispatched_ : first + batch_;
                nextJob_ = end;
                lock.unlock();
                if (again_) {
                    readAgainAndMeasure(first, end, planes, scratch, shared, lock);
                    continue;
                }
                const int64_t measured = anywhere_ ? readJob(first, end, lock) : end;
                for (int64_t k = first; k < measured; k++) {
                    indicators_.measure(&slot(k).frame, previousOf(k), scratch, shared, slot(k).work);
                }
                lock.lock();
                for (int64_t k = first; k < end; k++) {
                    slot(k).done = true;
                }
                finished_ += end - first;
                jobDone_.notify_all();
                continue;
            }
            return;
        }
    }

    // Reads frames first .. end - 1 into their slots and waits for the frame before `first` to be
    // read; returns the end of the frames to measure: those before the first read that failed, none
    // when the frame before failed. Called and returns with the lock released.
    int64_t readJob(int64_t first, int64_t end, std::unique_lock<std::mutex>& lock) {
        for (int64_t k = first; k < end; k++) {
            slot(k).read = source_.readAt(k, slot(k).frame.data);
        }
        lock.lock();
        for (int64_t k = first; k < end; k++) {
            slot(k).readDone = true;
        }
        jobDone_.notify_all();
        jobDone_.wait(lock, [&] { return first == 0 || slot(first - 1).readDone; });
        const bool previousRead = first == 0 || slot(first - 1).read.status == ReadStatus::Frame;
        lock.unlock();
        int64_t measured = previousRead ? first : end;
        while (measured < end && slot(measured).read.status == ReadStatus::Frame) {
            measured++;
        }
        return measured;
    }

    // Reads the frame before `first` again, then frames first .. end - 1, alternately into the
    // worker's two planes, and measures each against the one before. From a read that fails on
    // (that of the frame before too), nothing more is read or measured: those frames carry the
    // failed read. Called with the lock released; returns with it held.
    void readAgainAndMeasure(int64_t first, int64_t end, std::array<Plane, 2>& planes, Scratch& scratch,
                             Scratch& shared, std::unique_lock<std::mutex>& lock) {
        const auto w = static_cast<uint64_t>(config_.width);
        const auto h = static_cast<uint64_t>(config_.height);
        Image* current = planes[0].get(w, h);
        Image* previous = planes[1].get(w, h);
        ReadResult failed{ReadStatus::Frame, 0, 0};
        if (first > 0) {
            const ReadResult again = source_.readAt(first - 1, previous->data);
            if (again.status != ReadStatus::Frame) {
                // The frame before was read whole once (its row is out): the input shrank or failed
                // since. The run ends at `first` with what reading `first` itself gives, or, when that
                // frame is whole and only the one before is not, with a read error.
                failed = source_.readAt(first, current->data);
                if (failed.status == ReadStatus::Frame) {
                    failed = ReadResult{ReadStatus::Error, 0, again.error != 0 ? again.error : EIO};
                }
            }
        }
        for (int64_t k = first; k < end; k++) {
            Slot& s = slot(k);
            s.read = failed.status == ReadStatus::Frame ? source_.readAt(k, current->data) : failed;
            failed = s.read;
            if (failed.status == ReadStatus::Frame) {
                indicators_.measure(current, k == 0 ? nullptr : previous, scratch, shared, s.work);
            }
            std::swap(current, previous);
            lock.lock();
            s.readDone = true;
            s.done = true;
            finished_++;
            jobDone_.notify_all();
            if (k + 1 < end) {
                lock.unlock();
            }
        }
    }

    // Lets the workers take frames up to `end` (exclusive).
    void dispatch(int64_t end) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dispatched_ = end;
        }
        jobReady_.notify_one();
    }

    bool isDone(int64_t k) {
        std::lock_guard<std::mutex> lock(mutex_);
        return slot(k).done;
    }

    void analyseWithWorkers() {
        // A slot is read into again only once its frame and the next one (which compares with it)
        // have been emitted, so at most slots - 2 frames are in flight.
        const int64_t ahead = static_cast<int64_t>(slots_.size()) - 2;
        int64_t nextRead = 0;
        int64_t nextEmit = 0;
        bool reading = true;
        for (;;) {
            while (reading && nextRead - nextEmit < ahead && moreWanted(nextRead) && !stopRequested()) {
                // The rows already analysed go out before the next read, which may wait on a live
                // source.
                if (!emitFinished(nextEmit, nextRead)) {
                    return;
                }
                slot(nextRead).done = false;
                slot(nextRead).readDone = false;
                if (!anywhere_ && !readFrame(nextRead)) {
                    reading = false;
                    break;
                }
                // Workers that read frames again are handed whole jobs, so that they take runs of
                // consecutive frames; what is left goes out below.
                if (++nextRead % batch_ == 0 || !again_) {
                    dispatch(nextRead);
                }
            }
            dispatch(nextRead);
            if (stopRequested() && outcome_.end != RunEnd::Interrupted) {
                // The frames already read are in hand: their rows still go out, whole, and nothing
                // more is read. A read cut short by the stop does not count as a failure.
                outcome_.end = RunEnd::Interrupted;
                outcome_.failedFrame = 0;
                outcome_.read = ReadResult{};
                reading = false;
            }
            if (nextEmit == nextRead) {
                return;
            }
            {
                std::unique_lock<std::mutex> lock(mutex_);
                jobDone_.wait(lock, [&] { return slot(nextEmit).done; });
            }
            if (!emitFinished(nextEmit, nextRead)) {
                return;
            }
        }
    }

    // Emits the rows of the frames from nextEmit on that are analysed, in order, up to nextRead;
    // false when the consumer wants no more, or the workers' read of the next frame found the input
    // ended or failing (the run is then ended).
    bool emitFinished(int64_t& nextEmit, int64_t nextRead) {
        while (nextEmit < nextRead && isDone(nextEmit)) {
            if (anywhere_ && slot(nextEmit).read.status != ReadStatus::Frame) {
                // As when the calling thread reads: a stop already taken ends the run as such.
                if (outcome_.end != RunEnd::Interrupted) {
                    endAt(nextEmit, slot(nextEmit).read);
                }
                std::unique_lock<std::mutex> lock(mutex_);
                jobDone_.wait(lock, [&] { return finished_ == dispatched_; });
                return false;
            }
            if (!emit(nextEmit)) {
                endEarly(RunEnd::SinkStopped);
                return false;
            }
            nextEmit++;
        }
        return true;
    }

    // Ends the run before the frames read ahead (the consumer wants no more rows): they are dropped,
    // as is a read that failed after them, once no worker uses their slots any more.
    void endEarly(RunEnd end) {
        outcome_.end = end;
        outcome_.failedFrame = 0;
        outcome_.read = ReadResult{};
        std::unique_lock<std::mutex> lock(mutex_);
        jobDone_.wait(lock, [&] { return finished_ == dispatched_; });
    }

    FrameSource& source_;
    const bool lending_ = source_.lends();
    // Workers read their own frames only when a job is one frame: small frames are read ahead by
    // the calling thread, so that a worker finds a job's worth waiting.
    bool anywhere_ = false;
    bool again_ = false;  // and read frames again (a job then reads the frame before it itself)
    const RunConfig& config_;
    const RowConsumer& consume_;
    RunIndicators indicators_;
    RunOutcome outcome_;
    std::vector<Slot> slots_;
    Mapping carries_;  // the slots' carries, where the workers read frames again
    std::vector<pthread_t> threads_;

    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable jobDone_;
    int64_t batch_ = 1;       // frames a worker takes at once, at most
    int64_t dispatched_ = 0;  // frames 0 .. dispatched_ - 1 may be analysed
    int64_t nextJob_ = 0;     // the next frame a worker takes
    int64_t finished_ = 0;    // frames analysed
    bool closing_ = false;
};

}  // namespace

RunOutcome runAnalysis(FrameSource& source, const RunConfig& config, const RowConsumer& consume) {
    Run run(source, config, consume);
    return run.go(workerCount(config.threads, source.sharesCores()));
}
