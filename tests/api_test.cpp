// The C interface: pushed planes give the rows, states, events and summary of the same frames read
// from a file (and the program's JSON Lines summary), whatever the stride and the threads; bad input
// and calls out of order get a status and a message; a second thread is refused while one is inside.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumaqc/lumaqc.h"
#include "report/events.h"
#include "support/frames.h"

namespace {

// Drives an analyser handle through its calls in order: settings, create or open, push and finish
// or else run, then poll, summary and free. A fixed synthetic clip goes in both as a YUV file and
// as planes in memory, and what comes out is gathered into one structure so that two runs can be
// compared piece by piece. The file's run serves as the reference for the pushed ones. The
// remaining tests use small 64x48 frames to provoke refusals, or hold, race and stop a run to
// check what the handle still reports afterwards.
constexpr int W = 272;  // large enough for block loss, which needs 256 columns and rows
constexpr int H = 256;

using Clip = std::vector<std::vector<uint8_t>>;

// Noise, a still stretch, a flat stretch (noise keeps its value there) and black frames.
Clip makeClip() {
    // The generator has a fixed seed and the C++ standard defines its output, so every call builds
    // the same pixels. Tests that call this separately therefore work on equal clips.
    Clip clip;
    std::mt19937 rng(7);
    for (int f = 0; f < 14; f++) {
        std::vector<uint8_t> luma(static_cast<size_t>(W) * H);
        // The pattern shifts through frames 0 to 5 and then stands still, so frames 5, 6 and 7
        // share one base picture and differ only in their grain.
        const int t = f < 5 ? f : 5;
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                // Frames 0 to 7 are a gradient with an 8x8 checkerboard, frames 8 to 10 are flat
                // at 120, and frames 11 to 13 are 0. At frame 0, x = 8, y = 0 gives (24 + 0 + 0 +
                // 50) % 220 = 74. The base is at most 219 and the grain at most 8, so the sum of
                // 227 fits the byte without wrapping.
                const int base = f >= 11 ? 0 : f >= 8 ? 120 : (x * 3 + y * 2 + t * 11 + ((x / 8 + y / 8) % 2) * 50) % 220;
                const int grain = f >= 8 ? 0 : static_cast<int>(rng() % 9);
                luma[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(base + grain);
            }
        }
        clip.push_back(std::move(luma));
    }
    return clip;
}

// What one run delivered, kept past the life of its analyser. The entries of openedAt belong to
// opened by index, and those of closedAt to events, which holds the closed events only.
struct Collected {
    std::vector<lumaqc_row> rows;
    std::vector<lumaqc_event> events;
    std::vector<lumaqc_event> opened;
    std::vector<size_t> openedAt;  // rows delivered before each opened event
    std::vector<size_t> closedAt;  // and before each closed one
    std::string summary;
};

// Drains the queue until it is empty or a call fails; a failing status ends the loop without being
// reported. Items must be handled in the order they arrive, because the row count at that moment
// is what openedAt and closedAt record. The detector pointers are stored as they come, and tests
// read them after the analyser is freed, so the names have to outlive it.
void pollAll(lumaqc_analyser* a, Collected& into) {
    lumaqc_item item;
    int got = 0;
    while (lumaqc_poll(a, &item, &got) == LUMAQC_OK && got != 0) {
        if (item.kind == LUMAQC_ITEM_ROW) {
            into.rows.push_back(item.row);
        } else if (item.kind == LUMAQC_ITEM_EVENT_OPENED) {
            into.opened.push_back(item.event);
            into.openedAt.push_back(into.rows.size());
        } else {
            into.events.push_back(item.event);
            into.closedAt.push_back(into.rows.size());
        }
    }
}

lumaqc_settings settingsFor(int w, int h, int threads) {
    lumaqc_settings s;
    // The defaults go in first, so that the fields set below are not overwritten by them.
    lumaqc_settings_init(&s);
    s.width = w;
    s.height = h;
    s.threads = threads;
    return s;
}

// Pushes the clip frame by frame and polls after each push as well as after finish, so items are
// taken both during the run and at its end.
Collected pushClip(const Clip& clip, size_t stride, int threads) {
    const lumaqc_settings s = settingsFor(W, H, threads);
    lumaqc_analyser* a = nullptr;
    EXPECT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_OK);
    Collected c;
    // One buffer serves all frames and is overwritten as soon as a push has returned. The results
    // can match the file's only if push no longer needs the caller's bytes by then. With a stride
    // of 309 each row has 37 padding bytes after its 272 pixels.
    std::vector<uint8_t> plane(stride * H, 0xEE);  // padding that must never be read as pixels
    for (const auto& luma : clip) {
        for (int y = 0; y < H; y++) {
            std::memcpy(plane.data() + y * stride, luma.data() + static_cast<size_t>(y) * W, W);
        }
        EXPECT_EQ(lumaqc_push(a, plane.data(), plane.size(), stride, 8), LUMAQC_OK) << lumaqc_error_message(a);
        pollAll(a, c);
    }
    EXPECT_EQ(lumaqc_finish(a), LUMAQC_OK) << lumaqc_error_message(a);
    pollAll(a, c);
    const char* json = nullptr;
    EXPECT_EQ(lumaqc_summary_json(a, &json), LUMAQC_OK);
    // Copied into a string before the analyser is freed, since the text was handed out through a
    // pointer.
    c.summary = json;
    lumaqc_analyser_free(a);
    return c;
}

// The sizes are asserted before the loops so that indexing stays within both vectors. A failed
// assertion leaves only this function, and the calling test goes on. Opened events are not
// compared here.
void expectSameRows(const Collected& a, const Collected& b) {
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (size_t i = 0; i < a.rows.size(); i++) {
        EXPECT_EQ(a.rows[i].frame, b.rows[i].frame);
        // Comparing bytes is stricter than comparing numbers: results must agree to the last bit,
        // and a NaN equals another with the same bits, which == would deny.
        EXPECT_EQ(std::memcmp(a.rows[i].value, b.rows[i].value, sizeof a.rows[i].value), 0) << "frame " << i;
        EXPECT_EQ(std::memcmp(a.rows[i].state, b.rows[i].state, sizeof a.rows[i].state), 0) << "frame " << i;
    }
    ASSERT_EQ(a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); i++) {
        EXPECT_STREQ(a.events[i].detector, b.events[i].detector);
        EXPECT_EQ(a.events[i].first_frame, b.events[i].first_frame);
        EXPECT_EQ(a.events[i].last_frame, b.events[i].last_frame);
    }
    EXPECT_EQ(a.summary, b.summary);
}

TEST(Api, PushedPlanesGiveTheRowsOfTheFileAndTheProgramsSummary) {
    const Clip clip = makeClip();
    TempDir dir;
    const std::string path = dir.file("clip.yuv");
    writeYuv(path, W, H, clip);

    const lumaqc_settings s = settingsFor(W, H, 2);
    lumaqc_analyser* a = nullptr;
    ASSERT_EQ(lumaqc_analyser_open(path.c_str(), &s, &a), LUMAQC_OK) << lumaqc_error_message(a);
    Collected pulled;
    ASSERT_EQ(lumaqc_run(a), LUMAQC_OK) << lumaqc_error_message(a);
    // Nothing was polled during the run, so all its items are still waiting in the queue, in
    // order.
    pollAll(a, pulled);
    const char* json = nullptr;
    ASSERT_EQ(lumaqc_summary_json(a, &json), LUMAQC_OK);
    pulled.summary = json;
    lumaqc_analyser_free(a);

    ASSERT_EQ(pulled.rows.size(), clip.size());
    EXPECT_FALSE(pulled.events.empty());
    // Each event is opened once, with the row that makes it certain, and closed once its gap has
    // passed after its interval (or at the end): the row after it, plus the gap in which a later run
    // could still join it.
    ASSERT_EQ(pulled.opened.size(), pulled.events.size());
    for (size_t i = 0; i < pulled.events.size(); i++) {
        const lumaqc_event& e = pulled.events[i];
        // Finds the opening that belongs to this closed event by detector and first frame. The
        // last frame cannot serve as a key, because the interval may have grown since it was
        // opened.
        size_t k = 0;
        while (k < pulled.opened.size() && !(std::string(pulled.opened[k].detector) == e.detector &&
                                             pulled.opened[k].first_frame == e.first_frame)) {
            k++;
        }
        ASSERT_LT(k, pulled.opened.size()) << e.detector << " " << e.first_frame;
        // At opening, last_frame is the row that decided the event. Frames count from 0, so an
        // event opened with last_frame 12 must come when 13 rows have been delivered.
        EXPECT_EQ(pulled.openedAt[k], static_cast<size_t>(pulled.opened[k].last_frame) + 1);
        EXPECT_LE(pulled.opened[k].last_frame, e.last_frame);
        const EventOptions o = defaultEventOptions();
        // The longest wait adds the frames a later run needs before it is known to count. With a
        // gap of 2 and a larger minimum of 5, for example, this is 2 + 5 - 1 = 6, so an event
        // ending at frame 3 closes after 7 to 11 rows. Both bounds are capped at the clip's 14
        // rows, so one that lasts to frame 13 must close at exactly 14.
        const size_t wait = static_cast<size_t>(o.eventGap) + static_cast<size_t>(std::max(o.thresholdFrames, o.freezeFrames)) - 1;
        EXPECT_GE(pulled.closedAt[i], std::min(clip.size(), static_cast<size_t>(e.last_frame) + 2 + o.eventGap));
        EXPECT_LE(pulled.closedAt[i], std::min(clip.size(), static_cast<size_t>(e.last_frame) + 2 + wait));
    }
    // A tight stride and one with padding, each with one and with four threads: four runs against
    // the same reference.
    for (const size_t stride : {static_cast<size_t>(W), static_cast<size_t>(W) + 37}) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE("stride " + std::to_string(stride) + ", threads " + std::to_string(threads));
            expectSameRows(pushClip(clip, stride, threads), pulled);
        }
    }

    // The summary is the program's JSON Lines summary, byte for byte.
    const ProcessResult cli = runProcess(LUMAQC_BIN, {"--quiet", "--no-log", "--jsonl", "-", path, std::to_string(W),
                                                      std::to_string(H)}, dir.path());
    ASSERT_EQ(cli.status, 0) << cli.err;
    // The search starts before the final newline, so it finds the one that ends the previous line.
    // For "a\nb\n" it starts at index 2, finds index 1 and yields "b\n". If there is no earlier
    // newline, npos + 1 wraps to 0 and the whole output is taken.
    const std::string lastLine = cli.out.substr(cli.out.rfind('\n', cli.out.size() - 2) + 1);
    EXPECT_EQ(lastLine, pulled.summary + "\n");

    // States: block loss measures frames of 256 x 256 and more; noise keeps its value on the flat frames.
    for (const lumaqc_row& row : pulled.rows) {
        EXPECT_EQ(row.state[LUMAQC_COL_BLOCK_LOSS], LUMAQC_MEASURED);
        EXPECT_DOUBLE_EQ(row.time, row.frame / 25.0);
    }
    // Frame 9 lies in the flat stretch and frame 7 is the last one with grain. A kept value is
    // carried over and not computed again, so exact equality is expected.
    EXPECT_EQ(pulled.rows[9].state[LUMAQC_COL_NOISE], LUMAQC_KEPT);
    EXPECT_EQ(pulled.rows[9].value[LUMAQC_COL_NOISE], pulled.rows[7].value[LUMAQC_COL_NOISE]);
    EXPECT_EQ(pulled.rows[3].state[LUMAQC_COL_NOISE], LUMAQC_MEASURED);
}

TEST(Api, NarrowFramesAreNotMeasuredByBlockLoss) {
    lumaqc_settings s = settingsFor(64, 48, 1);
    lumaqc_analyser* a = nullptr;
    ASSERT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_OK);
    std::vector<uint8_t> plane(64 * 48, 90);
    ASSERT_EQ(lumaqc_push(a, plane.data(), plane.size(), 64, 8), LUMAQC_OK);
    ASSERT_EQ(lumaqc_finish(a), LUMAQC_OK);
    Collected c;
    pollAll(a, c);
    ASSERT_EQ(c.rows.size(), 1u);
    EXPECT_EQ(c.rows[0].state[LUMAQC_COL_BLOCK_LOSS], LUMAQC_NOT_MEASURED);
    // A column that was not measured holds -1, so the state has to be read along with the value.
    EXPECT_EQ(c.rows[0].value[LUMAQC_COL_BLOCK_LOSS], -1.0);
    lumaqc_analyser_free(a);
}

TEST(Api, BadInputAndCallsOutOfOrderGetAStatusAndAMessage) {
    // Twice the 3072 bytes of an 8-bit 64x48 frame, so that the 10-bit pushes with a stride of 128
    // have enough data and fail only for the reason under test.
    std::vector<uint8_t> plane(64 * 48 * 2, 0);
    struct Case {
        const char* name;
        lumaqc_status expected;
        const char* inMessage;
        std::function<lumaqc_status(lumaqc_analyser*)> call;
    };
    // Each call has one thing wrong. The size needed is stride * 47 + 64, since the last row needs
    // no padding: 3072 at stride 64 and 80 * 47 + 64 = 3824 at stride 80, each tried with one byte
    // less. At 10 bits a sample takes two bytes, so 127 is one below the least stride of 128.
    // SIZE_MAX / 16 times 47 rows passes the range of size_t, which must be noticed before the
    // size is compared.
    const std::vector<Case> cases = {
        {"null plane", LUMAQC_ERROR_ARGUMENT, "NULL", [](lumaqc_analyser* a) { return lumaqc_push(a, nullptr, 9999, 64, 8); }},
        {"short plane", LUMAQC_ERROR_ARGUMENT, "needs 3072",
         [&](lumaqc_analyser* a) { return lumaqc_push(a, plane.data(), 3071, 64, 8); }},
        {"short strided plane", LUMAQC_ERROR_ARGUMENT, "needs 3824",
         [&](lumaqc_analyser* a) { return lumaqc_push(a, plane.data(), 3823, 80, 8); }},
        {"stride below width", LUMAQC_ERROR_ARGUMENT, "stride",
         [&](lumaqc_analyser* a) { return lumaqc_push(a, plane.data(), plane.size(), 63, 8); }},
        {"16-bit stride below width", LUMAQC_ERROR_ARGUMENT, "stride",
         [&](lumaqc_analyser* a) { return lumaqc_push(a, plane.data(), plane.size(), 127, 10); }},
        {"stride whose plane size overflows", LUMAQC_ERROR_ARGUMENT, "too large",
         [&](lumaqc_analyser* a) { return lumaqc_push(a, plane.data(), plane.size(), SIZE_MAX / 16, 8); }},
        {"odd bit depth", LUMAQC_ERROR_ARGUMENT, "bit depth 11",
         [&](lumaqc_analyser* a) { return lumaqc_push(a, plane.data(), plane.size(), 128, 11); }},
        {"run on a pushed analyser", LUMAQC_ERROR_STATE, "lumaqc_run", [](lumaqc_analyser* a) { return lumaqc_run(a); }},
        {"finish twice", LUMAQC_ERROR_STATE, "already",
         [](lumaqc_analyser* a) {
             // The first finish only sets the scene; its status is dropped and the second one is
             // judged.
             lumaqc_finish(a);
             return lumaqc_finish(a);
         }},
        {"push after finish", LUMAQC_ERROR_STATE, "after the run ended",
         [&](lumaqc_analyser* a) {
             lumaqc_finish(a);
             return lumaqc_push(a, plane.data(), plane.size(), 64, 8);
         }},
        {"depth changes", LUMAQC_ERROR_ARGUMENT, "same bit depth",
         [&](lumaqc_analyser* a) {
             // Fixes the run at 8 bits. The 10-bit push that follows is valid in itself, so only
             // the change of depth can refuse it.
             lumaqc_push(a, plane.data(), plane.size(), 64, 8);
             return lumaqc_push(a, plane.data(), plane.size(), 128, 10);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh analyser, because some calls end the run or fix its bit depth
        // and would affect the next case.
        const lumaqc_settings s = settingsFor(64, 48, 2);
        lumaqc_analyser* a = nullptr;
        ASSERT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_OK);
        EXPECT_EQ(c.call(a), c.expected);
        EXPECT_NE(std::string(lumaqc_error_message(a)).find(c.inMessage), std::string::npos) << lumaqc_error_message(a);
        lumaqc_analyser_free(a);
    }

    // Settings refused at creation leave a failed handle that says why and refuses everything.
    struct Refused {
        const char* name;
        std::function<void(lumaqc_settings&)> change;
        const char* inMessage;
    };
    // Each change spoils one field of settings that are otherwise accepted. The pixel limit is set
    // to 3071, one below the 3072 pixels of the frame.
    const std::vector<Refused> refused = {
        {"no size", [](lumaqc_settings& s) { s.width = 0; }, "invalid"},
        {"over max_pixels", [](lumaqc_settings& s) { s.max_pixels = 64 * 48 - 1; }, "max_pixels (3071)"},
        {"too large", [](lumaqc_settings& s) { s.width = s.height = 30000; }, "too large"},
        {"event frames", [](lumaqc_settings& s) { s.events.event_frames = 0; }, "event_frames is 0"},
        {"fps", [](lumaqc_settings& s) { s.fps = -1; }, "fps"},
        {"start on push", [](lumaqc_settings& s) { s.start = 3; }, "start"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        lumaqc_settings s = settingsFor(64, 48, 1);
        r.change(s);
        lumaqc_analyser* a = nullptr;
        EXPECT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_ERROR_ARGUMENT);
        // Creation fails but still hands out an analyser, which carries the reason and must be
        // freed like any other.
        ASSERT_NE(a, nullptr);
        EXPECT_NE(std::string(lumaqc_error_message(a)).find(r.inMessage), std::string::npos) << lumaqc_error_message(a);
        // Copied now, because the refused calls below replace the message.
        const std::string reason = lumaqc_error_message(a);
        EXPECT_EQ(lumaqc_push(a, plane.data(), plane.size(), 64, 8), LUMAQC_ERROR_STATE);
        EXPECT_EQ(lumaqc_finish(a), LUMAQC_ERROR_STATE);
        // Two calls were refused by this point, yet the prefix appears once: the message is built
        // from the original reason, not from the previous message.
        EXPECT_EQ(lumaqc_error_message(a), "the analyser was not created: " + reason);
        lumaqc_analyser_free(a);
    }
    lumaqc_analyser* a = nullptr;
    EXPECT_EQ(lumaqc_analyser_create(nullptr, &a), LUMAQC_ERROR_ARGUMENT);
    EXPECT_STREQ(lumaqc_error_message(a), "settings is NULL");
    lumaqc_analyser_free(a);

    // Opened inputs: a missing file and a directory.
    lumaqc_settings s = settingsFor(64, 48, 1);
    ASSERT_EQ(lumaqc_analyser_open("/nonexistent/clip.yuv", &s, &a), LUMAQC_ERROR_INPUT);
    EXPECT_STREQ(lumaqc_error_message(a), "/nonexistent/clip.yuv: No such file or directory");
    // An analyser whose input failed to open refuses to run with a state error, and not with the
    // input error again.
    EXPECT_EQ(lumaqc_run(a), LUMAQC_ERROR_STATE);
    lumaqc_analyser_free(a);
    ASSERT_EQ(lumaqc_analyser_open("/", &s, &a), LUMAQC_ERROR_INPUT);
    EXPECT_STREQ(lumaqc_error_message(a), "/: is a directory, not a video file");
    lumaqc_analyser_free(a);
}

// While a thread is inside a call (here: held in the callback), a second thread's calls are refused
// and its message is its own; the first thread's message is untouched.
TEST(Api, ASecondThreadIsRefusedWhileOneIsInsideACall) {
    const lumaqc_settings s = settingsFor(64, 48, 1);
    lumaqc_analyser* a = nullptr;
    ASSERT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_OK);
    std::vector<uint8_t> plane(64 * 48, 50);
    // Ten bytes where 3072 are needed: a deliberate failure that leaves a message on this thread,
    // to be compared at the end.
    EXPECT_EQ(lumaqc_push(a, plane.data(), 10, 64, 8), LUMAQC_ERROR_ARGUMENT);
    const std::string ownMessage = lumaqc_error_message(a);

    // State reached through the callback's user pointer, since a lambda that captures cannot be
    // passed as a plain function pointer. The flag limits the second thread to the first item
    // delivered.
    struct Shared {
        lumaqc_analyser* a;
        std::vector<uint8_t>* plane;
        lumaqc_status second[3];
        std::string secondMessage;
        bool ran = false;
    } shared{a, &plane, {}, {}, false};
    lumaqc_set_callback(
        a,
        [](const lumaqc_item*, void* user) {
            auto* sh = static_cast<Shared*>(user);
            if (!sh->ran) {
                sh->ran = true;
                std::thread other([sh] {
                    sh->second[0] = lumaqc_push(sh->a, sh->plane->data(), sh->plane->size(), 64, 8);
                    sh->second[1] = lumaqc_finish(sh->a);
                    int got = 0;
                    lumaqc_item item;
                    sh->second[2] = lumaqc_poll(sh->a, &item, &got);
                    sh->secondMessage = lumaqc_error_message(sh->a);
                });
                // Joining inside the callback keeps the first thread within its library call for
                // as long as the other one tries its own. Without it the calls might not overlap,
                // and the refusals would depend on timing.
                other.join();
            }
            return 0;
        },
        &shared);
    for (int f = 0; f < 3; f++) {
        ASSERT_EQ(lumaqc_push(a, plane.data(), plane.size(), 64, 8), LUMAQC_OK);
    }
    ASSERT_EQ(lumaqc_finish(a), LUMAQC_OK);
    EXPECT_TRUE(shared.ran);
    for (const lumaqc_status st : shared.second) {
        EXPECT_EQ(st, LUMAQC_ERROR_BUSY);
    }
    EXPECT_EQ(shared.secondMessage, "another thread is using this analyser");
    // The successful pushes and the finish since then have not cleared this thread's earlier
    // message either.
    EXPECT_EQ(lumaqc_error_message(a), ownMessage);
    int64_t frames = 0;
    ASSERT_EQ(lumaqc_frames(a, &frames), LUMAQC_OK);
    // Neither the short push nor the one refused as busy counts as a frame.
    EXPECT_EQ(frames, 3);
    lumaqc_analyser_free(a);
}

// Two threads racing to push into one analyser: every call either goes through or is refused as
// busy, and every frame that went through has its row.
TEST(Api, RacingPushesAreEachTakenOrRefused) {
    const lumaqc_settings s = settingsFor(64, 48, 2);
    lumaqc_analyser* a = nullptr;
    ASSERT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_OK);
    std::vector<uint8_t> plane(64 * 48, 80);
    // Both threads add to it, so it has to be atomic. The comparison adds 1 for a push that was
    // taken and 0 for a refused one, giving at most 400.
    std::atomic<int> taken{0};
    auto pusher = [&] {
        for (int i = 0; i < 200; i++) {
            const lumaqc_status st = lumaqc_push(a, plane.data(), plane.size(), 64, 8);
            EXPECT_TRUE(st == LUMAQC_OK || st == LUMAQC_ERROR_BUSY) << st;
            taken += st == LUMAQC_OK;
        }
    };
    std::thread one(pusher);
    std::thread two(pusher);
    one.join();
    two.join();
    // Finish waits until both threads are joined; called while one was still pushing, it could be
    // refused as busy itself.
    ASSERT_EQ(lumaqc_finish(a), LUMAQC_OK);
    Collected c;
    // This is the first poll, so the rows of all the frames taken must have been held until now.
    // The planes are identical, so only the number of rows matters and not which thread pushed
    // them.
    pollAll(a, c);
    EXPECT_EQ(static_cast<int>(c.rows.size()), taken.load());
    lumaqc_analyser_free(a);
}

TEST(Api, ACallbackOrCancelStopsTheRun) {
    const Clip clip = makeClip();
    TempDir dir;
    const std::string path = dir.file("clip.yuv");
    writeYuv(path, W, H, clip);
    const lumaqc_settings s = settingsFor(W, H, 2);
    lumaqc_analyser* a = nullptr;
    ASSERT_EQ(lumaqc_analyser_open(path.c_str(), &s, &a), LUMAQC_OK);
    int rows = 0;
    lumaqc_set_callback(
        a,
        [](const lumaqc_item* item, void* user) {
            int* n = static_cast<int*>(user);
            // The counter goes up only for rows, as && skips it for events. The fourth row returns
            // 1, which stops the run, and any other item returns 0.
            return item->kind == LUMAQC_ITEM_ROW && ++*n == 4 ? 1 : 0;
        },
        &rows);
    EXPECT_EQ(lumaqc_run(a), LUMAQC_ERROR_CANCELLED);
    // A count above 4 would mean that rows were still delivered after the callback had asked to
    // stop.
    EXPECT_EQ(rows, 4);
    const char* json = nullptr;
    // A stopped run still has a summary, which covers the rows delivered and names how the run
    // ended.
    ASSERT_EQ(lumaqc_summary_json(a, &json), LUMAQC_OK);
    EXPECT_NE(std::string(json).find("\"frames\":4,\"end\":\"output_closed\""), std::string::npos) << json;
    lumaqc_analyser_free(a);

    // Freed in the middle of a pushed run: the background analysis stops cleanly.
    const lumaqc_settings p = settingsFor(W, H, 3);
    ASSERT_EQ(lumaqc_analyser_create(&p, &a), LUMAQC_OK);
    // The whole clip is pushed without a poll or a finish, so the analyser is cancelled and freed
    // with its items never collected.
    for (const auto& luma : clip) {
        ASSERT_EQ(lumaqc_push(a, luma.data(), luma.size(), W, 8), LUMAQC_OK);
    }
    EXPECT_EQ(lumaqc_cancel(a), LUMAQC_OK);
    EXPECT_EQ(lumaqc_push(a, clip[0].data(), clip[0].size(), W, 8), LUMAQC_ERROR_CANCELLED);
    lumaqc_analyser_free(a);
}

TEST(Api, VersionAndNames) {
    // Compares what the library reports at run time with the constants of the header this test was
    // compiled with, so a mismatched pair shows up here.
    EXPECT_EQ(lumaqc_version(), LUMAQC_VERSION_NUMBER);
    EXPECT_STREQ(lumaqc_version_string(), LUMAQC_VERSION_STRING);
    EXPECT_STREQ(lumaqc_column_name(LUMAQC_COL_BLOCKINESS), "blockiness");
    EXPECT_STREQ(lumaqc_column_name(LUMAQC_COL_FLICKERING), "flickering");
    // The column count is one past the last valid index, so this and -1 test both ends of the
    // range.
    EXPECT_EQ(lumaqc_column_name(LUMAQC_COLUMN_COUNT), nullptr);
    EXPECT_EQ(lumaqc_column_name(-1), nullptr);
}

}  // namespace
