// The source of a pushed run, driven as the C interface drives it (the analysis on a thread of its
// own, the caller handing planes one by one), with small frames (read ahead in batches) and large
// ones (each read by the worker that analyses it), one to four threads: the rows are those of the
// frames read in order, and an input that ends, a conversion that fails, a stop from another thread
// and a consumer that wants no more each end the run without leaving a thread waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/engine.h"
#include "api/pushSource.h"

namespace {

using Clip = std::vector<std::vector<uint8_t>>;

Clip makeClip(int w, int h, int frames) {
    Clip clip;
    std::mt19937 rng(11);
    for (int f = 0; f < frames; f++) {
        std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const int base = f >= 9 ? 90 : (x * 5 + y * 3 + f * 13 + ((x / 16 + y / 8) % 2) * 40) % 200;
                luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(base + rng() % 7);
            }
        }
        clip.push_back(std::move(luma));
    }
    return clip;
}

// The frames in order, from the calling thread only: what the pushed rows must equal.
class ClipSource : public FrameSource {
public:
    explicit ClipSource(const Clip& clip) : clip_(clip) {}
    ReadResult read(uint8_t* luma) override {
        if (next_ == clip_.size()) {
            return ReadResult{ReadStatus::End, 0, 0};
        }
        std::memcpy(luma, clip_[next_].data(), clip_[next_].size());
        return ReadResult{ReadStatus::Frame, static_cast<int64_t>(clip_[next_++].size()), 0};
    }

private:
    const Clip& clip_;
    size_t next_ = 0;
};

// 10-bit planes back to 8 bits by dropping the low two bits; the conversion numbered `failAt` fails.
class DroppingConverter : public LumaConverter {
public:
    DroppingConverter(int w, int h, int failAt) : w_(w), h_(h), failAt_(failAt) {}
    bool convert(const uint8_t* plane, size_t stride, uint8_t* out) override {
        if (calls_++ == failAt_) {
            return false;
        }
        for (int y = 0; y < h_; y++) {
            const auto* row = reinterpret_cast<const uint16_t*>(plane + static_cast<size_t>(y) * stride);
            for (int x = 0; x < w_; x++) {
                out[static_cast<size_t>(y) * w_ + x] = static_cast<uint8_t>(row[x] >> 2);
            }
        }
        return true;
    }

private:
    int w_;
    int h_;
    int failAt_;
    int calls_ = 0;
};

RunConfig configFor(int w, int h, int threads) {
    RunConfig c;
    c.width = w;
    c.height = h;
    c.fps = 25.0;
    c.threads = threads;
    return c;
}

void expectSameRows(const std::vector<Row>& got, const std::vector<Row>& want, size_t count) {
    ASSERT_EQ(got.size(), count);
    ASSERT_LE(count, want.size());
    for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(got[i].frame, want[i].frame);
        EXPECT_EQ(got[i].kept, want[i].kept) << "frame " << i;
        EXPECT_EQ(std::memcmp(got[i].value.data(), want[i].value.data(), sizeof want[i].value), 0) << "frame " << i;
        EXPECT_EQ(std::memcmp(got[i].extra.data(), want[i].extra.data(), sizeof want[i].extra), 0) << "frame " << i;
    }
}

enum class Ending { Close, FailedConversion, StopFromAnotherThread, ConsumerStops };

struct Pushed {
    std::vector<Row> rows;
    RunOutcome outcome;
    int taken = 0;  // planes hand() reported taken
};

// Hands the clip's planes (with padding after each row; as 10-bit samples for a failed conversion)
// until the source refuses one or the clip is done, then closes it, as lumaqc_push and lumaqc_finish do.
Pushed push(const Clip& clip, int w, int h, int threads, Ending ending) {
    PushSource source(w, h);
    DroppingConverter converter(w, h, 5);
    const bool wide = ending == Ending::FailedConversion;
    if (wide) {
        source.setConverter(&converter);
    }
    std::atomic<bool> stop{false};
    RunConfig config = configFor(w, h, threads);
    config.stop = &stop;
    Pushed p;
    std::atomic<int> rows{0};
    std::atomic<int> taken{0};
    std::thread engine([&] {
        p.outcome = runAnalysis(source, config, [&](const Row& row) {
            p.rows.push_back(row);
            return ++rows < 3 || ending != Ending::ConsumerStops;
        });
        source.analysisEnded();
    });
    std::thread stopper;
    if (ending == Ending::StopFromAnotherThread) {
        stopper = std::thread([&] {
            while (taken.load() < 7) {
                std::this_thread::yield();
            }
            stop.store(true);
        });
    }
    const size_t stride = static_cast<size_t>(w) * (wide ? 2 : 1) + 6;
    std::vector<uint8_t> plane(stride * static_cast<size_t>(h), 0xEE);  // padding never read as pixels
    for (const auto& luma : clip) {
        for (int y = 0; y < h; y++) {
            uint8_t* row = plane.data() + static_cast<size_t>(y) * stride;
            for (int x = 0; x < w; x++) {
                const uint8_t v = luma[static_cast<size_t>(y) * w + x];
                if (wide) {
                    const auto sample = static_cast<uint16_t>(v << 2 | 3);
                    std::memcpy(row + 2 * x, &sample, 2);
                } else {
                    row[x] = v;
                }
            }
        }
        if (!source.hand(plane.data(), stride, wide ? 10 : 8)) {
            break;
        }
        taken.store(++p.taken);
        // A plane is the caller's again once handed: scribbling on it changes no row.
        std::memset(plane.data(), 0x5A, plane.size());
        if (source.conversionFailed()) {
            break;
        }
        // The stop lands in the middle of the run: the planes after it are handed until one is refused.
        if (ending == Ending::StopFromAnotherThread && p.taken == 7) {
            while (!stop.load()) {
                std::this_thread::yield();
            }
        }
    }
    source.close();
    engine.join();
    if (stopper.joinable()) {
        stopper.join();
    }
    return p;
}

TEST(PushSource, RowsAreThoseOfTheFramesInOrderHoweverTheRunEnds) {
    const int clipFrames = 14;
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{400, 352}}) {
        const Clip clip = makeClip(w, h, clipFrames);
        ClipSource reference(clip);
        std::vector<Row> want;
        runAnalysis(reference, configFor(w, h, 1), [&](const Row& row) {
            want.push_back(row);
            return true;
        });
        ASSERT_EQ(want.size(), clip.size());
        for (int threads = 1; threads <= 4; threads++) {
            const std::string where = std::to_string(w) + "x" + std::to_string(h) + ", threads " + std::to_string(threads);
            {
                SCOPED_TRACE(where + ", closed");
                const Pushed p = push(clip, w, h, threads, Ending::Close);
                EXPECT_EQ(p.taken, clipFrames);
                EXPECT_EQ(p.outcome.end, RunEnd::EndOfInput);
                expectSameRows(p.rows, want, clip.size());
            }
            {
                // The sixth plane does not convert: the five before it have their rows, the run ends
                // at it as at a failed read, and no later plane is taken.
                SCOPED_TRACE(where + ", failed conversion");
                const Pushed p = push(clip, w, h, threads, Ending::FailedConversion);
                EXPECT_EQ(p.taken, 6);
                EXPECT_EQ(p.outcome.end, RunEnd::ReadError);
                EXPECT_EQ(p.outcome.failedFrame, 5);
                expectSameRows(p.rows, want, 5);
            }
            {
                SCOPED_TRACE(where + ", consumer stops");
                const Pushed p = push(clip, w, h, threads, Ending::ConsumerStops);
                EXPECT_EQ(p.outcome.end, RunEnd::SinkStopped);
                expectSameRows(p.rows, want, 3);
            }
            for (int round = 0; round < 5; round++) {
                // Where the stop lands depends on timing; the rows before it do not.
                SCOPED_TRACE(where + ", stopped from another thread");
                const Pushed p = push(clip, w, h, threads, Ending::StopFromAnotherThread);
                EXPECT_EQ(p.outcome.end, RunEnd::Interrupted);
                EXPECT_LE(p.rows.size(), static_cast<size_t>(p.taken));
                expectSameRows(p.rows, want, p.rows.size());
            }
        }
    }
}

}  // namespace
