// The run as a library call: rows in frame order, the per-run state of the temporal and kept
// columns, and two analyses in one process giving what two processes give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/engine.h"
#include "analysis/frameWork.h"
#include "analysis/row.h"
#include "indicators/extraMeasures.h"
#include "indicators/temporalActivity.h"
#include "support/frames.h"

namespace {

using Clip = std::vector<std::vector<uint8_t>>;

// Frames from memory; optionally ends with a partial frame of the given byte count.
class MemorySource : public FrameSource {
public:
    MemorySource(const Clip& frames, int64_t partialBytes = -1) : frames_(frames), partial_(partialBytes) {}
    ReadResult read(uint8_t* luma) override {
        if (next_ < frames_.size()) {
            const auto& f = frames_[next_++];
            std::memcpy(luma, f.data(), f.size());
            return {ReadStatus::Frame, static_cast<int64_t>(f.size()), 0};
        }
        if (partial_ > 0 && !partialDone_) {
            partialDone_ = true;
            return {ReadStatus::Partial, partial_, 0};
        }
        return {ReadStatus::End, 0, 0};
    }

private:
    const Clip& frames_;
    size_t next_ = 0;
    int64_t partial_;
    bool partialDone_ = false;
};

// Copies of frames lent out. A copy is scribbled over when it comes back, so a frame analysed after
// its return changes the rows.
class LentCopies {
public:
    void lend(std::vector<uint8_t> copy, LentFrame* frame) {
        out_.emplace_back(std::move(copy));
        frame->token = out_.size() - 1;
        frame->luma = out_.back().data();
    }
    void giveBack(uint64_t token) {
        ASSERT_LT(token, out_.size());
        ASSERT_FALSE(out_[token].empty()) << "frame " << token << " given back twice";
        std::fill(out_[token].begin(), out_[token].end(), uint8_t{0xA5});
        out_[token].clear();
        returned_++;
    }
    // Frames lent and not given back.
    uint64_t outstanding() const { return out_.size() - returned_; }

private:
    std::deque<std::vector<uint8_t>> out_;
    uint64_t returned_ = 0;
};

// The same frames from a source that lends its own copies, or that the workers read anywhere (and
// read again, as from a regular file).
class LendingSource : public MemorySource {
public:
    enum class Kind { Lends, ReadsAnywhere, ReadsAgain };
    LendingSource(const Clip& frames, int64_t partialBytes, Kind kind)
        : MemorySource(frames, partialBytes), frames_(frames), partial_(partialBytes), kind_(kind) {}
    bool lends() const override { return kind_ == Kind::Lends; }
    ReadResult lend(LentFrame* frame) override {
        std::vector<uint8_t> copy(frames_.empty() ? 0 : frames_[0].size());
        const ReadResult r = read(copy.data());
        if (r.status == ReadStatus::Frame) {
            copies_.lend(std::move(copy), frame);
        }
        return r;
    }
    void giveBack(uint64_t token) override { copies_.giveBack(token); }
    bool readsAnywhere() const override { return kind_ != Kind::Lends; }
    bool readsAgain() const override { return kind_ == Kind::ReadsAgain; }
    ReadResult readAt(int64_t k, uint8_t* luma) const override {
        const auto n = static_cast<size_t>(k);
        if (n < frames_.size()) {
            std::memcpy(luma, frames_[n].data(), frames_[n].size());
            return {ReadStatus::Frame, static_cast<int64_t>(frames_[n].size()), 0};
        }
        return n == frames_.size() && partial_ > 0 ? ReadResult{ReadStatus::Partial, partial_, 0}
                                                   : ReadResult{ReadStatus::End, 0, 0};
    }
    uint64_t outstanding() const { return copies_.outstanding(); }

private:
    const Clip& frames_;
    int64_t partial_;
    Kind kind_;
    LentCopies copies_;
};

RunConfig configFor(int w, int h, int32_t start = 0, int64_t count = -1) {
    RunConfig c;
    c.width = w;
    c.height = h;
    c.start = start;
    c.count = count;
    return c;
}

std::vector<Row> analyse(const Clip& clip, const RunConfig& config) {
    MemorySource source(clip);
    std::vector<Row> rows;
    runAnalysis(source, config, [&](const Row& r) {
        rows.push_back(r);
        return true;
    });
    return rows;
}

// Log rows as the command line writes them.
std::string logText(const std::vector<Row>& rows) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    for (const Row& r : rows) {
        writeLogRow(f, r);
    }
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
}

// Random frames with runs of frozen, black and flat frames, so every state is exercised.
Clip mixedClip(int w, int h, int frames, uint32_t seed) {
    std::mt19937 gen(seed);
    Clip clip;
    for (int i = 0; i < frames; i++) {
        std::vector<uint8_t> f(static_cast<size_t>(w) * h);
        const int kind = i % 11;
        if (kind >= 3 && kind <= 5 && !clip.empty()) {
            f = clip.back();  // frozen
        } else if (kind == 6 || kind == 7) {
            std::fill(f.begin(), f.end(), kind == 6 ? 0 : 90);  // black, then flat
        } else {
            for (auto& p : f) {
                p = static_cast<uint8_t>(gen());
            }
        }
        clip.push_back(f);
    }
    return clip;
}

TEST(Engine, TwoAnalysesInOneProcessMatchTwoProcesses) {
    TempDir dir;
    const Clip a = mixedClip(64, 48, 20, 1);
    const Clip b = mixedClip(48, 64, 17, 2);
    writeYuv(dir.file("a.yuv"), 64, 48, a);
    writeYuv(dir.file("b.yuv"), 48, 64, b);
    auto processLog = [&](const char* name, const char* w, const char* h) {
        const ProcessResult r = runProcess(LUMAQC_BIN, {name, w, h}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string log = readFile(dir.file("metricsResultsCSV.csv"));
        return log.substr(log.find('\n') + 1);
    };
    const std::string logA = processLog("a.yuv", "64", "48");
    const std::string logB = processLog("b.yuv", "48", "64");

    // One after the other, then both at once.
    EXPECT_EQ(logText(analyse(a, configFor(64, 48))), logA);
    EXPECT_EQ(logText(analyse(b, configFor(48, 64))), logB);
    std::vector<Row> rowsA;
    std::vector<Row> rowsB;
    std::thread first([&] { rowsA = analyse(a, configFor(64, 48)); });
    std::thread second([&] { rowsB = analyse(b, configFor(48, 64)); });
    first.join();
    second.join();
    EXPECT_EQ(logText(rowsA), logA);
    EXPECT_EQ(logText(rowsB), logB);
}

TEST(Engine, FirstRowOfALaterStartHasNoTemporalHistory) {
    // Frames differ from each other, so a first row compared with anything would show it.
    const Clip clip = mixedClip(64, 64, 12, 3);
    const Clip fromThree(clip.begin() + 3, clip.end());
    const std::vector<Row> rows = analyse(fromThree, configFor(64, 64, 3));
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].frame, 3);
    EXPECT_EQ(rows[0].value[COL_TEMPORAL_ACT], 0.0);
    EXPECT_EQ(rows[0].value[COL_FREEZING], 0.0);
    EXPECT_EQ(rows[0].value[COL_FLICKERING], 0.0);
    // Later rows compare each frame with the one before it, by content.
    for (size_t i = 1; i < rows.size(); i++) {
        OwnedImage cur(64, 64);
        OwnedImage prev(64, 64);
        std::memcpy(cur.get()->data, fromThree[i].data(), 64 * 64);
        std::memcpy(prev.get()->data, fromThree[i - 1].data(), 64 * 64);
        EXPECT_EQ(rows[i].frame, static_cast<int32_t>(3 + i));
        EXPECT_EQ(rows[i].value[COL_TEMPORAL_ACT], temporalActivity(cur.get(), prev.get())) << "row " << i;
    }
    // The spatial columns follow each frame's own content.
    EXPECT_NE(rows[0].value[COL_CONTRAST], rows[3].value[COL_CONTRAST]);
}

TEST(Engine, RunEndsAsTheSourceAndTheConsumerSay) {
    const Clip clip = mixedClip(32, 48, 6, 4);
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        auto configFor = [threads](int w, int h, int32_t start = 0, int64_t count = -1) {
            RunConfig c = ::configFor(w, h, start, count);
            c.threads = threads;
            return c;
        };
        {
            MemorySource source(clip, 100);
            int64_t rows = 0;
            const RunOutcome o = runAnalysis(source, configFor(32, 48, 2), [&](const Row&) { return ++rows > 0; });
            EXPECT_EQ(o.end, RunEnd::Incomplete);
            EXPECT_EQ(o.frames, 6);
            EXPECT_EQ(o.failedFrame, 8);
            EXPECT_EQ(o.read.bytes, 100);
        }
        {
            MemorySource source(clip);
            const RunOutcome o = runAnalysis(source, configFor(32, 48, 0, 4), [](const Row&) { return true; });
            EXPECT_EQ(o.end, RunEnd::Complete);
            EXPECT_EQ(o.frames, 4);
        }
        {
            MemorySource source(clip);
            std::vector<int32_t> seen;
            const RunOutcome o = runAnalysis(source, configFor(32, 48), [&](const Row& r) {
                seen.push_back(r.frame);
                return seen.size() < 3;
            });
            EXPECT_EQ(o.end, RunEnd::SinkStopped);
            EXPECT_EQ(o.frames, 3);
            EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2}));
        }
        {
            MemorySource source(clip);
            std::atomic<bool> stop{true};
            RunConfig config = configFor(32, 48);
            config.stop = &stop;
            const RunOutcome o = runAnalysis(source, config, [](const Row&) { return true; });
            EXPECT_EQ(o.end, RunEnd::Interrupted);
            EXPECT_EQ(o.frames, 0);
        }
        {
            // Raised while frames are in flight: the frames already read still give their rows, in
            // order; nothing more is read. Workers take up to 16 frames this small at once, and two
            // jobs more than there are workers are read ahead.
            const Clip longClip = mixedClip(32, 48, 200, 5);
            MemorySource source(longClip);
            std::atomic<bool> stop{false};
            RunConfig config = configFor(32, 48);
            config.stop = &stop;
            int64_t rows = 0;
            const RunOutcome o = runAnalysis(source, config, [&](const Row&) {
                if (++rows == 2) {
                    stop = true;
                }
                return true;
            });
            EXPECT_EQ(o.end, RunEnd::Interrupted);
            EXPECT_EQ(o.frames, rows);
            EXPECT_GE(rows, 2);
            EXPECT_LE(rows, threads == 1 ? 2 : 2 + (threads + 2) * 16);
        }
    }
}
// Clips whose rows must not depend on the thread count: every kind of frame, sizes around the
// block multiples, a partial last frame, a start frame and a count.
TEST(Engine, ThreadCountNeverChangesTheRows) {
    struct Case {
        int w, h, frames;
        int64_t partial;
        int32_t start;
        int64_t count;
    };
    const Case cases[] = {
        {64, 48, 40, -1, 0, -1},  {17, 5, 23, 30, 0, -1},   {175, 143, 19, 1000, 4, -1},
        {263, 257, 9, -1, 1, 6},  {8, 8, 30, -1, 0, 25},    {1, 1, 12, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const Clip clip = mixedClip(c.w, c.h, c.frames, static_cast<uint32_t>(c.w * 31 + c.h));
        std::string expected;
        for (int threads : {1, 2, 4, 3}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            MemorySource source(clip, c.partial);
            RunConfig config = configFor(c.w, c.h, c.start, c.count);
            config.threads = threads;
            std::vector<Row> rows;
            const RunOutcome o = runAnalysis(source, config, [&](const Row& r) {
                rows.push_back(r);
                return true;
            });
            const int64_t wanted = c.count < 0 ? c.frames : std::min<int64_t>(c.count, c.frames);
            EXPECT_EQ(o.frames, wanted);
            EXPECT_EQ(o.end, c.count >= 0 && c.count <= c.frames ? RunEnd::Complete
                             : c.partial > 0                      ? RunEnd::Incomplete
                                                                  : RunEnd::EndOfInput);
            const std::string text = logText(rows);
            if (expected.empty()) {
                expected = text;
            } else {
                EXPECT_EQ(text, expected);
            }
        }
    }
}

// A source that lends its frames, or whose frames the workers read themselves (frames of a quarter
// megapixel and more), gives the rows and the ending the copying source gives, at every thread
// count; every lent frame comes back, once, after its last use.
TEST(Engine, LentFramesAndFramesReadAnywhereGiveTheSameRows) {
    struct Case {
        int w, h, frames;
        int64_t partial;
        int32_t start;
        int64_t count;
        int64_t stopAfter;  // rows the consumer takes, -1: all
    };
    const Case cases[] = {
        {640, 480, 9, -1, 0, -1, -1}, {640, 480, 7, 5000, 2, -1, -1}, {640, 480, 9, -1, 0, 4, -1},
        {640, 480, 9, -1, 0, -1, 3},  {64, 48, 40, 100, 0, -1, -1},    {64, 48, 40, -1, 0, -1, 5},
        {2048, 1024, 4, 3000, 0, -1, -1},  // planes of 2 MiB and more have mappings of their own
        // Workers that read frames again take four at a time: the input ends, or the count or the
        // consumer stops, at each place in such a run, with the runs of the workers interleaved.
        {640, 480, 12, 5000, 0, -1, -1}, {640, 480, 13, 5000, 0, -1, -1}, {640, 480, 14, -1, 0, -1, -1},
        {640, 480, 19, 5000, 0, -1, -1}, {640, 480, 20, -1, 0, 10, -1},   {640, 480, 20, -1, 0, -1, 13},
    };
    using Kind = LendingSource::Kind;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " partial " << c.partial << " count " << c.count
                                          << " stop after " << c.stopAfter);
        const Clip clip = mixedClip(c.w, c.h, c.frames, static_cast<uint32_t>(c.frames * 7 + c.h));
        auto run = [&](FrameSource& source, int threads, std::string* text) {
            RunConfig config = configFor(c.w, c.h, c.start, c.count);
            config.threads = threads;
            std::vector<Row> rows;
            const RunOutcome o = runAnalysis(source, config, [&](const Row& r) {
                rows.push_back(r);
                return c.stopAfter < 0 || static_cast<int64_t>(rows.size()) < c.stopAfter;
            });
            *text = logText(rows);
            return o;
        };
        MemorySource plain(clip, c.partial);
        std::string expected;
        const RunOutcome want = run(plain, 1, &expected);
        for (const Kind kind : {Kind::Lends, Kind::ReadsAnywhere, Kind::ReadsAgain}) {
            for (int threads : {1, 2, 3, 4}) {
                SCOPED_TRACE(::testing::Message() << (kind == Kind::Lends           ? "lent, "
                                                      : kind == Kind::ReadsAnywhere ? "read anywhere, "
                                                                                    : "read again, ")
                                                  << threads << " threads");
                LendingSource source(clip, c.partial, kind);
                std::string text;
                const RunOutcome o = run(source, threads, &text);
                EXPECT_EQ(text, expected);
                EXPECT_EQ(o.end, want.end);
                EXPECT_EQ(o.frames, want.frames);
                EXPECT_EQ(o.failedFrame, want.failedFrame);
                EXPECT_EQ(o.read.bytes, want.read.bytes);
                EXPECT_EQ(source.outstanding(), 0u);
            }
        }
    }
}

// Lends frames before they are final, as a decoder on several threads does: a frame is final once
// `hold` more were decoded. Decoding meets damage at frame `damageAt`: the frames not final then were
// lent as other pictures (as a decoder racing its own concealment may give them); they are taken back
// and decoded anew, each final at once, or the source fails there. Decoding moves on only when the
// run lends or waits, so every run takes the same course.
class EarlySource : public FrameSource {
public:
    EarlySource(const Clip& clip, const Clip& wrong, int64_t hold, int64_t damageAt, bool failsAgain)
        : clip_(clip), wrong_(wrong), hold_(hold), damageAt_(damageAt), failsAgain_(failsAgain) {}
    ReadResult read(uint8_t* /*luma*/) override { return {ReadStatus::Error, 0, 5}; }  // never: it lends
    bool lends() const override { return true; }
    bool lendEarly() override { return early_ = true; }
    ReadResult lend(LentFrame* frame) override {
        while ((lent_ == decoded_ || (!early_ && final_ == lent_)) && !ended_) {
            decodeOne();
        }
        frame->at = lent_;
        if (lent_ == decoded_) {
            return failed_ ? ReadResult{ReadStatus::Error, 0, 5} : ReadResult{ReadStatus::End, 0, 0};
        }
        const auto k = static_cast<size_t>(lent_++);
        copies_.lend((!again_ && damageAt_ >= 0 && lent_ > damageAt_ - hold_ ? wrong_ : clip_)[k], frame);
        return {ReadStatus::Frame, static_cast<int64_t>(clip_[k].size()), 0};
    }
    void giveBack(uint64_t token) override { copies_.giveBack(token); }
    Settled settle(int64_t k, bool wait) override {
        while (wait && final_ <= k && lent_ > k && !ended_) {
            decodeOne();
        }
        return Settled{final_, lent_};
    }
    bool tookBack() const { return tookBack_; }
    uint64_t outstanding() const { return copies_.outstanding(); }

private:
    void decodeOne() {
        if (!again_ && decoded_ == damageAt_) {
            again_ = true;
            tookBack_ = lent_ > final_;
            decoded_ = final_;
            lent_ = std::min(lent_, final_);
            ended_ = failed_ = failsAgain_;
        } else if (decoded_ == static_cast<int64_t>(clip_.size())) {
            final_ = decoded_;
            ended_ = true;
        } else {
            decoded_++;
            final_ = again_ ? decoded_ : std::max(final_, decoded_ - hold_);
        }
    }

    const Clip& clip_;
    const Clip& wrong_;
    int64_t hold_, damageAt_;
    bool failsAgain_;
    bool early_ = false, again_ = false, tookBack_ = false, ended_ = false, failed_ = false;
    int64_t decoded_ = 0, final_ = 0, lent_ = 0;
    LentCopies copies_;
};

// Rows from frames lent early are those of the final frames alone, whatever was taken back and
// wherever the run ends.
TEST(Engine, FramesLentEarlyGiveTheRowsOfTheFinalFrames) {
    struct Case {
        int64_t hold, damageAt;
        bool failsAgain;
        int64_t count, stopAfter;
    };
    const Case cases[] = {
        {5, -1, false, -1, -1}, {5, 9, false, -1, -1}, {5, 3, false, -1, -1}, {5, 20, false, -1, -1},
        {12, 15, false, -1, -1},  // held back longer than the run measures ahead
        {5, 9, true, -1, -1},  {5, 9, false, 7, -1},  {5, 9, false, -1, 6},
    };
    const Clip clip = mixedClip(64, 48, 20, 11);
    const Clip wrong = mixedClip(64, 48, 20, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "hold " << c.hold << ", damage at " << c.damageAt << (c.failsAgain ? ", fails" : "")
                                          << ", count " << c.count << ", stop after " << c.stopAfter);
        auto run = [&](FrameSource& source, int threads, RunOutcome* o) {
            RunConfig config = configFor(64, 48, 2, c.count);
            config.threads = threads;
            std::vector<Row> rows;
            *o = runAnalysis(source, config, [&](const Row& r) {
                rows.push_back(r);
                return c.stopAfter < 0 || static_cast<int64_t>(rows.size()) < c.stopAfter;
            });
            return logText(rows);
        };
        const Clip final(clip.begin(), c.failsAgain ? clip.begin() + (c.damageAt - c.hold) : clip.end());
        MemorySource plain(final);
        RunOutcome want;
        const std::string expected = run(plain, 1, &want);
        if (c.failsAgain) {
            want.end = RunEnd::ReadError;
        }
        for (int threads : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            EarlySource source(clip, wrong, c.hold, c.damageAt, c.failsAgain);
            RunOutcome o;
            EXPECT_EQ(run(source, threads, &o), expected);
            EXPECT_EQ(o.end, want.end);
            EXPECT_EQ(o.frames, want.frames);
            EXPECT_EQ(o.failedFrame, want.failedFrame);
            EXPECT_EQ(source.outstanding(), 0u);
            // Only the run on the calling thread takes frames early, and then some are taken back.
            EXPECT_EQ(source.tookBack(), threads == 1 && c.damageAt >= 0);
        }
    }
}

int failingStart(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return 11; }  // EAGAIN

// Starts every other worker, so a run has fewer workers than asked for.
int alternatingStart(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
    static std::atomic<int> calls{0};
    return calls++ % 2 ? 11 : pthread_create(t, attr, fn, arg);
}

TEST(Engine, WorkersThatCannotStartAreDoneWithout) {
    const Clip clip = mixedClip(48, 40, 18, 5);
    auto run = [&](int threads, ThreadStarter start) {
        RunConfig config = configFor(48, 40);
        config.threads = threads;
        config.startThread = start;
        return logText(analyse(clip, config));
    };
    const std::string inlineRows = run(1, nullptr);
    EXPECT_EQ(run(4, failingStart), inlineRows);
    EXPECT_EQ(run(4, alternatingStart), inlineRows);
    EXPECT_EQ(run(3, alternatingStart), inlineRows);
}

// Counts the workers a run tries to start and starts none, so the run is done inline.
std::atomic<int> startCalls{0};
int countingStart(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    startCalls++;
    return 11;  // EAGAIN
}

TEST(Engine, WorkerCountIsClampedToTheLimitTheOptionStates) {
    const Clip clip = mixedClip(16, 16, 3, 2);
    for (const auto& [asked, tried] : {std::pair<int, int>{2, 2}, {MAX_THREADS, MAX_THREADS}, {MAX_THREADS + 1, MAX_THREADS},
                                       {1024, MAX_THREADS}}) {
        SCOPED_TRACE(asked);
        RunConfig config = configFor(16, 16);
        config.threads = asked;
        config.startThread = countingStart;
        startCalls = 0;
        EXPECT_EQ(analyse(clip, config).size(), 3u);
        EXPECT_EQ(startCalls.load(), tried);
    }
}

// One scratch serves frame after frame: once the first frames have sized it, analysing more frames
// of that size takes no more memory from the system.
TEST(Engine, ScratchStopsGrowingAfterTheFirstFrames) {
    for (auto [w, h] : {std::pair<int, int>{352, 288}, std::pair<int, int>{300, 260}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const Clip clip = mixedClip(w, h, 8, 6);
        RunIndicators indicators(RunParams{static_cast<uint64_t>(w), static_cast<uint64_t>(h), 25.0});
        std::vector<unsigned char> carry(indicators.carryBytes());
        FrameWork work;
        work.carry = carry.data();
        Scratch scratch;
        Scratch shared;
        OwnedImage frames[2] = {OwnedImage(w, h), OwnedImage(w, h)};
        uint64_t afterTwo = 0;
        uint64_t sharedAfterTwo = 0;
        for (size_t k = 0; k < clip.size(); k++) {
            Image* frame = frames[k % 2].get();
            std::memcpy(frame->data, clip[k].data(), clip[k].size());
            indicators.measure(frame, k == 0 ? nullptr : frames[(k + 1) % 2].get(), scratch, shared, work);
            if (k == 1) {
                afterTwo = scratch.allocations();
                sharedAfterTwo = shared.allocations();
            }
        }
        EXPECT_GT(afterTwo, 0u);
        EXPECT_EQ(scratch.allocations(), afterTwo);
        EXPECT_GT(sharedAfterTwo, 0u);
        EXPECT_EQ(shared.allocations(), sharedAfterTwo);
    }
}

// Extras are measured only when asked for; the columns are the same either way, and the extras match
// a direct measure of each frame and the one before it.
TEST(Engine, ExtrasOnlyWhenAskedForAndColumnsTheSameEitherWay) {
    const int w = 67;
    const int h = 45;
    const Clip clip = mixedClip(w, h, 12, 3);
    RunConfig on = configFor(w, h);
    on.threads = 2;
    RunConfig off = on;
    off.extras = false;
    const std::vector<Row> with = analyse(clip, on);
    const std::vector<Row> without = analyse(clip, off);
    ASSERT_EQ(with.size(), clip.size());
    ASSERT_EQ(without.size(), clip.size());
    EXPECT_EQ(logText(with), logText(without));
    for (size_t i = 0; i < clip.size(); i++) {
        Image frame = makeImage(w, h, const_cast<uint8_t*>(clip[i].data()));
        Image previous = i > 0 ? makeImage(w, h, const_cast<uint8_t*>(clip[i - 1].data())) : Image{};
        const auto expected = measureExtras(&frame, i > 0 ? &previous : nullptr);
        for (size_t x = 0; x < EXTRA_COUNT; x++) {
            EXPECT_EQ(without[i].extra[x], 0.0) << "frame " << i << " extra " << x;
            if (std::isnan(expected[x])) {
                EXPECT_TRUE(std::isnan(with[i].extra[x])) << "frame " << i << " extra " << x;
            } else {
                EXPECT_EQ(with[i].extra[x], expected[x]) << "frame " << i << " extra " << x;
            }
        }
    }
}

}  // namespace
