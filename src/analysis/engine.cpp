// The run. Workers that live for the whole run each analyse whole frames (the per-frame part of every
// indicator, the temporal ones against the frame before). The calling thread reads ahead into a ring
// of frame buffers allocated once, and hands out the rows strictly in frame order through the
// in-order part. Each frame's values depend only on that frame, the one before it and the rows
// before it, never on which worker took it or when, so every thread count gives the same rows.
#include "analysis/engine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

// Consecutive frames a worker that reads its own frames takes at once: all but the first are
// compared with a frame the same worker read just before, still in its cache; the first one's is
// another worker's.
constexpr int64_t OWN_READ_FRAMES = 4;

int workerCount(int threads, bool sourceSharesCores) {
    if (threads <= 0) {
        const int cores = usableCores();
        threads = sourceSharesCores ? std::max(cores / 2, 1) : cores;
    }
    return threads < MAX_THREADS ? threads : MAX_THREADS;
}

// Large buffers get a mapping of their own, in huge pages where the system allows them: fresh
// mappings are zero already (no pass to clear them, and no page is touched before the thread that
// reads or writes it does), and reading a frame into one takes a few page faults instead of
// thousands.
constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t SMALL_PAGE = size_t{4} << 10;
constexpr size_t MAPPED_MIN = size_t{64} << 10;  // smaller buffers come from the heap
constexpr size_t CARRY_STRIDE = 64;

size_t roundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

// A zero-filled mapping of at least `bytes`, aligned to a huge page when it spans one; null when
// the buffer is small or the mapping fails (the heap then serves).
struct Mapping {
    void* map = nullptr;
    size_t length = 0;

    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { release(); }

    uint8_t* make(size_t bytes) {
        if (bytes < MAPPED_MIN) {
            return nullptr;
        }
        const bool huge = bytes >= HUGE_PAGE;
        const size_t used = roundUp(bytes, huge ? HUGE_PAGE : SMALL_PAGE);
        length = used + (huge ? HUGE_PAGE : 0);
        map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            map = nullptr;
            return nullptr;
        }
        const uintptr_t at = roundUp(reinterpret_cast<uintptr_t>(map), huge ? HUGE_PAGE : SMALL_PAGE);
        if (huge) {
            madvise(reinterpret_cast<void*>(at), used, MADV_HUGEPAGE);
        }
        return reinterpret_cast<uint8_t*>(at);
    }

    void release() {
        if (map != nullptr) {
            munmap(map, length);
            map = nullptr;
        }
    }
};

// A luma plane one worker reads its frames into, allocated on first use and reused for the run.
struct Plane {
    Image image{};
    Mapping mapping;
    int64_t held = -1;  // the frame it holds; -1 for none

    ~Plane() {
        if (mapping.map == nullptr) {
            freeImage(&image);
        }
    }

    void make(uint64_t w, uint64_t h) {
        image = makeImage(w, h, mapping.make(w * h));
        if (image.data == nullptr) {
            image = callocImage(w, h);
        }
    }
};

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
    // Where the workers read the frames themselves: whether the read is done, how it went, the
    // plane it went into (a worker's own), and the last frame whose measuring is over here (its
    // predecessor's plane may then be read into again).
    bool readDone = false;
    ReadResult read;
    const Image* plane = nullptr;
    int64_t over = -1;
    Mapping mapping;  // frame.data's and the carry's, when they have a mapping of their own
    bool frameMapped = false;
};

class Run {
public:
    Run(FrameSource& source, const RunConfig& config, const RowConsumer& consume)
        : source_(source), config_(config), consume_(consume),
          indicators_(RunParams{static_cast<uint64_t>(config.width), static_cast<uint64_t>(config.height), config.fps}, config.extras) {}

    ~Run() {
        for (Slot& s : slots_) {
            if (!lending_ && !s.frameMapped) {
                freeImage(&s.frame);
            } else if (s.lent) {
                source_.giveBack(s.token);
            }
        }
    }

    RunOutcome go(int workers) {
        // With workers, two more jobs than workers are read ahead, so a worker that finishes takes
        // frames already read instead of waiting while the calling thread reads them.
        // Workers that read their frames themselves take runs of consecutive frames, so that most
        // frames are compared with one the same worker read, still in its cache.
        batch_ = framesPerJob(config_.width, config_.height);
        const bool readsAnywhere = batch_ == 1 && !lending_ && source_.readsAnywhere();
        const int started = workers <= 1 ? 0 : startWorkers(workers);
        anywhere_ = readsAnywhere && started > 0;
        if (anywhere_) {
            batch_ = OWN_READ_FRAMES;
        }
        makeSlots(started == 0 ? 2 : static_cast<size_t>((started + 2) * batch_ + 2));
        if (started == 0) {
            analyseInline();
        } else {
            analyseWithWorkers();
            stopWorkers();
        }
        return outcome_;
    }

private:
    // The ring's slots; each holds a plane of its own unless the source lends the frames or the
    // workers read them into planes of their own. Called while the workers wait for frames.
    void makeSlots(size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_ = std::vector<Slot>(n);
        const auto w = static_cast<uint64_t>(config_.width);
        const auto h = static_cast<uint64_t>(config_.height);
        const uint64_t carry = indicators_.carryBytes();
        const bool ownPlane = !lending_ && !anywhere_;
        // Without planes, the slots' carries share one mapping.
        const uint64_t carryStride = roundUp(carry, CARRY_STRIDE);
        uint8_t* carries = ownPlane ? nullptr : carries_.make(carryStride * n);
        for (Slot& s : slots_) {
            s.frame = makeImage(w, h, nullptr);
            if (carries != nullptr) {
                s.work.carry = carries;
                carries += carryStride;
            } else if (ownPlane && w * h >= HUGE_PAGE) {
                const size_t plane = roundUp(w * h, HUGE_PAGE);
                s.frame.data = s.mapping.make(plane + carry);
                s.frameMapped = s.frame.data != nullptr;
                s.work.carry = s.frameMapped ? s.frame.data + plane : nullptr;
            }
            if (ownPlane && s.frame.data == nullptr) {
                s.frame = callocImage(w, h);
            }
            if (s.work.carry == nullptr) {
                s.carry.assign(carry, 0);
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
    // anywhere, the worker reads its frames itself, into two planes of its own, so that each is
    // analysed while it is still in the cache it was read into, and no thread beyond the workers
    // competes for the cores.
    void work() {
        Scratch scratch;
        Scratch shared;
        Planes planes;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            jobReady_.wait(lock, [&] { return closing_ || nextJob_ < dispatched_; });
            if (nextJob_ < dispatched_) {
                const int64_t first = nextJob_;
                const int64_t end = dispatched_ - first < batch_ ? dispatched_ : first + batch_;
                nextJob_ = end;
                lock.unlock();
                if (anywhere_) {
                    readAndMeasure(first, end, planes, scratch, shared, lock);
                    continue;
                }
                for (int64_t k = first; k < end; k++) {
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

    // A worker's planes: the first frame of a job is kept until it is measured, two more alternate.
    using Planes = std::array<Plane, 3>;

    // A worker's job of consecutive frames, and whether its first frame is still to be measured.
    struct Job {
        int64_t first = 0;
        int64_t end = 0;
        bool firstPending = true;
        const Plane* pinned = nullptr;  // the plane the first frame is in, while it waits
        ReadResult failed{ReadStatus::Frame, 0, 0};  // the job's first failed read
        bool failing() const { return failed.status != ReadStatus::Frame; }
    };

    // Whether the plane may be read into again: the frame it holds, and the one after (which
    // compares with it), are measured. Called with the lock held.
    bool released(const Plane& p) {
        return p.held < 0 || (slot(p.held).over >= p.held && slot(p.held + 1).over >= p.held + 1);
    }

    // Measures the job's first frame once it is read and the frame before it is (that one may be
    // another worker's); true when it did. Called with the lock held.
    bool firstWhenReady(Job& job, Scratch& scratch, Scratch& shared, std::unique_lock<std::mutex>& lock) {
        const int64_t k = job.first;
        if (!job.firstPending || !slot(k).readDone || (k > 0 && !slot(k - 1).readDone)) {
            return false;
        }
        job.firstPending = false;
        job.pinned = nullptr;
        const bool measure = slot(k).read.status == ReadStatus::Frame &&
                             (k == 0 || slot(k - 1).read.status == ReadStatus::Frame);
        over(k, measure, scratch, shared, lock);
        return true;
    }

    // A plane of the worker's to read a frame into, other than the one its first frame waits in:
    // the one holding the oldest frame among those released, once one is. While it waits, the first
    // frame is measured if it can be (another worker's plane may wait for that). Called with the
    // lock held.
    Plane& freePlane(Planes& planes, Job& job, Scratch& scratch, Scratch& shared, std::unique_lock<std::mutex>& lock) {
        for (;;) {
            Plane* found = nullptr;
            for (Plane& p : planes) {
                if (&p != job.pinned && released(p) && (found == nullptr || p.held < found->held)) {
                    found = &p;
                }
            }
            if (found != nullptr) {
                if (found->image.data == nullptr) {
                    found->make(static_cast<uint64_t>(config_.width), static_cast<uint64_t>(config_.height));
                }
                return *found;
            }
            if (!firstWhenReady(job, scratch, shared, lock)) {
                jobDone_.wait(lock);
            }
        }
    }

    // Reads frames first .. end - 1 into the worker's planes and measures each against the frame
    // before. The first waits until the frame before it, another worker's, is read; meanwhile the
    // others are compared with frames this worker has just read. From a read that fails on, or when
    // the frame before `first` failed, nothing more is read or measured: those frames carry the
    // failed read. Called with the lock released; returns with it held.
    void readAndMeasure(int64_t first, int64_t end, Planes& planes, Scratch& scratch, Scratch& shared,
                        std::unique_lock<std::mutex>& lock) {
        Job job;
        job.first = first;
        job.end = end;
        lock.lock();
        for (int64_t k = first; k < end; k++) {
            Slot& s = slot(k);
            if (!job.failing()) {
                Plane& p = freePlane(planes, job, scratch, shared, lock);
                lock.unlock();
                s.read = source_.readAt(k, p.image.data);
                s.plane = &p.image;
                lock.lock();
                p.held = k;
                if (k == first) {
                    job.pinned = &p;
                }
                if (s.read.status != ReadStatus::Frame) {
                    job.failed = s.read;
                }
            } else {
                s.read = job.failed;
            }
            s.readDone = true;
            jobDone_.notify_all();
            if (k > first) {
                over(k, !job.failing(), scratch, shared, lock);
            }
            firstWhenReady(job, scratch, shared, lock);
        }
        while (!firstWhenReady(job, scratch, shared, lock) && job.firstPending) {
            jobDone_.wait(lock);
        }
    }

    // Measures frame k (when `measure`) with the lock released, then marks it done.
    void over(int64_t k, bool measure, Scratch& scratch, Scratch& shared, std::unique_lock<std::mutex>& lock) {
        Slot& s = slot(k);
        if (measure) {
            lock.unlock();
            indicators_.measure(s.plane, k == 0 ? nullptr : slot(k - 1).plane, scratch, shared, s.work);
            lock.lock();
        }
        s.over = k;
        s.done = true;
        finished_++;
        jobDone_.notify_all();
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
                // Workers that read their own frames are handed whole jobs, so that they take runs of
                // consecutive frames; what is left goes out below.
                if (++nextRead % batch_ == 0 || !anywhere_) {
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
    const RunConfig& config_;
    const RowConsumer& consume_;
    RunIndicators indicators_;
    RunOutcome outcome_;
    std::vector<Slot> slots_;
    Mapping carries_;  // the slots' carries, when they have no planes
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
