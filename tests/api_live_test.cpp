// The live entry point of the C interface against the program's --live on the same stream: a
// transport stream on standard input (a new segment, an event, the end of the stream) and a UDP
// stream on loopback sent to both at once (a lost signal that is not regained); then the refusals,
// a first frame that never comes, a cancel in the middle of a watch, and a watch read by polling.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lumaqc/lumaqc.h"
#include "text/json.h"
#include "support/cli.h"
#include "support/frames.h"

namespace {

using nlohmann::json;

const std::string BIN = LUMAQC_BIN;
const std::string FFMPEG = FFMPEG_BIN;

// An item as the callback saw it, with what its accessors gave.
struct Seen {
    int kind = 0;
    lumaqc_row row{};
    std::string detector;
    lumaqc_event event{};
    double measure[3] = {};
    double confidence = 0.0;
    lumaqc_live_state live{};
};

struct Watch {
    lumaqc_analyser* a = nullptr;
    std::vector<Seen> items;
    std::vector<std::string> notes;
    int64_t cancelAfterRows = -1;  // lumaqc_cancel() from the callback once this many rows have come
};

int collect(const lumaqc_item* item, void* user) {
    Watch* w = static_cast<Watch*>(user);
    Seen s;
    s.kind = item->kind;
    EXPECT_EQ(lumaqc_item_live(w->a, &s.live, sizeof s.live), LUMAQC_OK);
    if (item->kind == LUMAQC_ITEM_ROW) {
        s.row = item->row;
        for (int m = 0; m < 3; m++) {
            EXPECT_EQ(lumaqc_item_measure(w->a, m, &s.measure[m]), LUMAQC_OK);
        }
    } else if (item->kind == LUMAQC_ITEM_EVENT || item->kind == LUMAQC_ITEM_EVENT_OPENED) {
        s.event = item->event;
        s.detector = item->event.detector;
        EXPECT_EQ(lumaqc_item_confidence(w->a, &s.confidence), LUMAQC_OK);
    }
    w->items.push_back(s);
    if (item->kind == LUMAQC_ITEM_ROW && --w->cancelAfterRows == 0) {
        lumaqc_cancel(w->a);
    }
    return 0;
}

void collectNote(const char* line, void* user) { static_cast<Watch*>(user)->notes.emplace_back(line); }

// A UDP port on loopback that nothing uses now.
int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    close(fd);
    return ntohs(addr.sin_port);
}

// libavformat receives UDP on a thread of its own. Under ThreadSanitizer, with FFmpeg's libraries
// left unchecked (tests/tsan.supp), that thread ends with TSan's ignores still set, which TSan
// reports as an error of its own; the watch's own threads are checked by the standard-input tests.
#if defined(__SANITIZE_THREAD__)
constexpr bool UDP_UNDER_TSAN = true;
#else
constexpr bool UDP_UNDER_TSAN = false;
#endif

lumaqc_settings liveSettings() {
    lumaqc_settings s;
    lumaqc_settings_init(&s);
    s.threads = 2;
    return s;
}

// Opens `url` for a watch into `w`, with its callbacks set; the reception starts at once.
lumaqc_status openWatch(Watch* w, const std::string& url, const lumaqc_live_settings* live,
                        const lumaqc_settings& s = liveSettings()) {
    const lumaqc_status status = lumaqc_analyser_open_live_input(url.c_str(), &s, live, &w->a);
    if (status == LUMAQC_OK) {
        EXPECT_EQ(lumaqc_set_callback(w->a, collect, w), LUMAQC_OK);
        EXPECT_EQ(lumaqc_set_note_callback(w->a, collectNote, w), LUMAQC_OK);
    }
    return status;
}

// The same number in JSON Lines: the library's value written as the program writes numbers.
void expectNumber(const json& line, const char* key, double value) {
    EXPECT_EQ(line.at(key), json::parse(jsonNumber(value))) << key << " in " << line.dump();
}

// Every row and event of the library's watch against the program's JSON Lines of the same stream;
// `timed` detectors' ends depend on the wall clock, so only their start is compared.
void expectSameWatch(const Watch& w, const std::vector<std::string>& jsonl, const std::string& timed = "") {
    ASSERT_GE(jsonl.size(), 2u);
    const json run = json::parse(jsonl.front());
    int32_t width = 0;
    int32_t height = 0;
    double fps = 0.0;
    ASSERT_EQ(lumaqc_stream_info(w.a, &width, &height, &fps), LUMAQC_OK);
    EXPECT_EQ(run["width"], width);
    EXPECT_EQ(run["height"], height);
    expectNumber(run, "fps", fps);
    size_t next = 1;
    size_t statuses = 0;
    for (const Seen& s : w.items) {
        if (s.kind == LUMAQC_ITEM_LIVE_STATUS) {
            statuses++;
            continue;
        }
        ASSERT_LT(next, jsonl.size() - 1) << "the library has more items than the program has lines";
        const json line = json::parse(jsonl[next++]);
        expectNumber(line, "stream_time", s.live.stream_time);
        if (s.kind == LUMAQC_ITEM_ROW) {
            ASSERT_EQ(line["type"], "frame");
            EXPECT_EQ(line["frame"], s.row.frame);
            expectNumber(line, "time", s.row.time);
            for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
                expectNumber(line, lumaqc_column_name(c), s.row.value[c]);
            }
            for (int m = 0; m < 3; m++) {
                expectNumber(line, lumaqc_measure_name(m), s.measure[m]);
            }
            EXPECT_EQ(line["skipped"], s.live.frames_skipped);
            continue;
        }
        ASSERT_EQ(line["type"], "event") << line.dump();
        EXPECT_EQ(line["state"], s.kind == LUMAQC_ITEM_EVENT ? "closed" : "open");
        EXPECT_EQ(line["detector"], s.detector);
        EXPECT_EQ(line["first_frame"], s.event.first_frame);
        expectNumber(line, "start_seconds", s.event.start_seconds);
        expectNumber(line, "confidence", s.confidence);
        if (s.detector != timed || s.kind == LUMAQC_ITEM_EVENT_OPENED) {
            EXPECT_EQ(line["last_frame"], s.event.last_frame);
            expectNumber(line, "end_seconds", s.event.end_seconds);
            expectNumber(line, "duration", s.event.duration);
            expectNumber(line, "peak", s.event.peak);
        }
    }
    EXPECT_EQ(next, jsonl.size() - 1) << "the program has lines the library did not give";
    EXPECT_GE(statuses, 1u);
    const char* summary = nullptr;
    ASSERT_EQ(lumaqc_summary_json(w.a, &summary), LUMAQC_OK);
    EXPECT_EQ(summary, jsonl.back());
}

std::vector<std::string> program(const std::string& lines) { return ::lines(lines); }

class ApiLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (FFMPEG.empty()) {
            GTEST_SKIP() << "no ffmpeg to make streams";
        }
    }
    TempDir dir;
    ProcessResult shell(const std::string& script) { return runProcess("/bin/sh", {"-c", script}, dir.path()); }
    void encode(const std::string& graph, const std::string& out) {
        ASSERT_EQ(shell("'" + FFMPEG + "' -hide_banner -loglevel error -nostdin -f lavfi -i '" + graph +
                        "' -c:v mpeg2video -q:v 8 -f mpegts " + out)
                      .status,
                  0);
    }
};

// `file` as this process's standard input, which a watch of "-" reads through descriptor 0, for the
// length of a scope.
class StandardInputFrom {
public:
    explicit StandardInputFrom(const std::string& file) : saved_(dup(STDIN_FILENO)) {
        const int fd = open(file.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << file;
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    ~StandardInputFrom() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int saved_;
};

// Runs the watch of `w` with `file` as standard input.
lumaqc_status runOnStandardInput(Watch* w, const std::string& file, const lumaqc_settings& s = liveSettings()) {
    const StandardInputFrom input(file);
    lumaqc_live_settings live;
    lumaqc_live_settings_init(&live);
    const lumaqc_status status = openWatch(w, "-", &live, s);
    return status == LUMAQC_OK ? lumaqc_run(w->a) : status;
}

TEST_F(ApiLive, StandardInputGivesTheProgramsRowsEventsAndSegments) {
    // QCIF moving, then black at 160x120: a new segment, a blackout, and the end of the stream.
    encode("testsrc2=s=176x144:r=25:d=2,format=yuv420p", "a.ts");
    encode("color=c=black:s=160x120:r=25:d=1.5,format=yuv420p", "b.ts");
    ASSERT_EQ(shell("cat a.ts b.ts > ab.ts").status, 0);
    const ProcessResult p = shell("'" + BIN + "' --live - --jsonl - -q --no-log < ab.ts");
    ASSERT_EQ(p.status, 0) << p.err;

    Watch w;
    ASSERT_EQ(runOnStandardInput(&w, dir.file("ab.ts")), LUMAQC_OK) << lumaqc_error_message(w.a);
    expectSameWatch(w, program(p.out));
    std::string printed;
    for (const std::string& n : w.notes) {
        printed += "lumaqc: " + n + "\n";
    }
    EXPECT_EQ(printed, p.err);
    bool segment = false;
    for (const Seen& s : w.items) {
        if (s.kind == LUMAQC_ITEM_LIVE_STATUS && s.live.segments == 2) {
            segment = true;
            EXPECT_EQ(s.live.width, 160);
            EXPECT_EQ(s.live.height, 120);
        }
    }
    EXPECT_TRUE(segment) << "no status told the new segment";
    lumaqc_run_details d;
    ASSERT_EQ(lumaqc_run_details_get(w.a, &d, sizeof d), LUMAQC_OK);
    EXPECT_EQ(d.end, LUMAQC_END_END_OF_INPUT);
    int64_t rows = 0;
    for (const Seen& s : w.items) {
        rows += s.kind == LUMAQC_ITEM_ROW;
    }
    EXPECT_EQ(d.frames, rows);
    lumaqc_analyser_free(w.a);
}

TEST_F(ApiLive, AUdpStreamLostForGoodMatchesTheProgramSentTheSamePackets) {
    if (UDP_UNDER_TSAN) {
        GTEST_SKIP() << "FFmpeg's UDP thread cannot be checked by ThreadSanitizer";
    }
    // One sender feeds the library and the program alike (ffmpeg's tee), in real time: moving, black,
    // moving; then it stops, the signal is lost, and one attempt to regain it fails.
    const std::string libUrl = "udp://127.0.0.1:" + std::to_string(freeUdpPort());
    const std::string progUrl = "udp://127.0.0.1:" + std::to_string(freeUdpPort());
    lumaqc_live_settings live;
    lumaqc_live_settings_init(&live);
    live.loss_after = 1.5;
    live.reconnect_limit = 1;
    ProcessResult p{};
    std::thread prog([&] {
        p = runProcess(BIN, {"--live", progUrl, "--jsonl", "-", "-q", "--no-log", "--threads", "2", "--loss-after",
                             "1.5", "--reconnect-limit", "1"},
                       dir.path());
    });
    Watch w;
    ASSERT_EQ(openWatch(&w, libUrl, &live), LUMAQC_OK) << lumaqc_error_message(w.a);
    lumaqc_status status = LUMAQC_OK;
    std::thread lib([&] { status = lumaqc_run(w.a); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string graph =
        "testsrc2=s=176x144:r=25:d=1[a];color=c=black:s=176x144:r=25:d=1[b];testsrc2=s=176x144:r=25:d=1[c];"
        "[a][b][c]concat=n=3:v=1:a=0,format=yuv420p";
    const ProcessResult sent =
        shell("'" + FFMPEG + "' -hide_banner -loglevel error -nostdin -re -f lavfi -i '" + graph +
              "' -map 0:v -c:v libx264 -preset ultrafast -tune zerolatency -g 25 -bf 0 -f tee "
              "'[f=mpegts]" + libUrl + "?pkt_size=1316|[f=mpegts]" + progUrl + "?pkt_size=1316'");
    lib.join();
    prog.join();
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_EQ(p.status, 2) << p.err;
    EXPECT_EQ(status, LUMAQC_ERROR_INPUT);
    EXPECT_EQ(std::string(lumaqc_error_message(w.a)), libUrl + ": gave up after 2 failed attempts: cannot open: no packet for 1.5 s");
    expectSameWatch(w, program(p.out), "signal_lost");
    std::vector<std::string> states;
    for (const Seen& s : w.items) {
        if (s.detector == "signal_lost") {
            states.push_back(s.kind == LUMAQC_ITEM_EVENT ? "closed" : "open");
            EXPECT_GE(s.event.last_frame, s.event.first_frame);
        }
        // The state is told once a second while the signal is lost; its change once.
        if (s.kind == LUMAQC_ITEM_LIVE_STATUS && s.live.signal == 0 && states.back() != "status: lost") {
            states.push_back("status: lost");
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"open", "status: lost", "closed"}));
    // The program's notes name its own URL; otherwise they are the library's.
    std::string printed;
    for (const std::string& n : w.notes) {
        printed += "lumaqc: " + n + "\n";
    }
    std::string expected = p.err;
    for (size_t at = 0; (at = expected.find(progUrl, at)) != std::string::npos; at += libUrl.size()) {
        expected.replace(at, progUrl.size(), libUrl);
    }
    EXPECT_EQ(printed, expected);
    lumaqc_analyser_free(w.a);
}

TEST_F(ApiLive, RefusedSettingsAndAFirstFrameThatNeverComes) {
    lumaqc_live_settings good;
    lumaqc_live_settings_init(&good);
    EXPECT_EQ(good.loss_after, 2.0);
    EXPECT_EQ(good.reconnect_limit, -1);
    struct Case {
        const char* url;
        int32_t width;
        int32_t start;
        double lossAfter;
        int32_t reconnect;
        const char* message;
    } cases[] = {
        {nullptr, 0, 0, 2.0, -1, "the URL is NULL"},
        {"", 0, 0, 2.0, -1, "the URL is empty"},
        {"udp://127.0.0.1:9", 64, 0, 2.0, -1, "a live input gives its own frame size: width and height must be 0"},
        {"udp://127.0.0.1:9", 0, 5, 2.0, -1, "start must be 0 for a live input"},
        {"udp://127.0.0.1:9", 0, 0, 0.05, -1, "loss_after must be from 0.1 to 3600 seconds"},
        {"udp://127.0.0.1:9", 0, 0, NAN, -1, "loss_after must be from 0.1 to 3600 seconds"},
        {"udp://127.0.0.1:9", 0, 0, 2.0, -2, "reconnect_limit must be -1 (never give up) or 0 or more"},
    };
    for (const Case& c : cases) {
        lumaqc_settings s = liveSettings();
        s.width = c.width;
        s.start = c.start;
        lumaqc_live_settings live{c.lossAfter, c.reconnect};
        lumaqc_analyser* a = nullptr;
        EXPECT_EQ(lumaqc_analyser_open_live(c.url, &s, &live, &a), LUMAQC_ERROR_ARGUMENT) << c.message;
        EXPECT_STREQ(lumaqc_error_message(a), c.message);
        EXPECT_EQ(lumaqc_run(a), LUMAQC_ERROR_STATE);
        lumaqc_analyser_free(a);
    }

    if (UDP_UNDER_TSAN) {
        GTEST_SKIP() << "FFmpeg's UDP thread cannot be checked by ThreadSanitizer";
    }
    // Nothing sends: the attempts run out before a first frame, in the program's words.
    const std::string url = "udp://127.0.0.1:" + std::to_string(freeUdpPort());
    const ProcessResult p =
        runProcess(BIN, {"--live", url, "-q", "--no-log", "--loss-after", "0.3", "--reconnect-limit", "0"}, dir.path());
    lumaqc_live_settings live{0.3, 0};
    Watch w;
    ASSERT_EQ(openWatch(&w, url, &live), LUMAQC_OK);
    EXPECT_EQ(lumaqc_open_decoder(w.a), LUMAQC_ERROR_INPUT);
    EXPECT_EQ(p.status, 255);
    EXPECT_EQ("lumaqc: " + std::string(lumaqc_error_message(w.a)) + "\n", p.err);
    EXPECT_TRUE(w.items.empty());
    lumaqc_analyser_free(w.a);

    // Without a limit the wait goes on until it is cancelled, from another thread.
    Watch waiting;
    ASSERT_EQ(openWatch(&waiting, url, nullptr), LUMAQC_OK);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lumaqc_cancel(waiting.a);
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(lumaqc_run(waiting.a), LUMAQC_ERROR_CANCELLED);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_STREQ(lumaqc_error_message(waiting.a), "cancelled before the first frame");
    EXPECT_TRUE(waiting.notes.empty()) << "the cancel came before the first silence of 2 s";
    lumaqc_analyser_free(waiting.a);
}

TEST_F(ApiLive, ACancelInTheMiddleEndsTheWatchWithItsEventsClosed) {
    // Black from the start: the blackout event is open when the watch is cancelled at row 30, and
    // closes with it; the summary says the watch was interrupted.
    encode("color=c=black:s=176x144:r=25:d=3,format=yuv420p", "black.ts");
    Watch w;
    w.cancelAfterRows = 30;
    lumaqc_settings oneThread = liveSettings();
    oneThread.threads = 1;  // no frame is in a worker's hands when the cancel comes
    EXPECT_EQ(runOnStandardInput(&w, dir.file("black.ts"), oneThread), LUMAQC_ERROR_CANCELLED);
    EXPECT_STREQ(lumaqc_error_message(w.a), "the watch was cancelled after 30 frames");
    std::vector<int> kinds;
    for (const Seen& s : w.items) {
        if (s.kind == LUMAQC_ITEM_EVENT || s.kind == LUMAQC_ITEM_EVENT_OPENED) {
            EXPECT_EQ(s.detector, "blackout");
            kinds.push_back(s.kind);
        }
    }
    EXPECT_EQ(kinds, (std::vector<int>{LUMAQC_ITEM_EVENT_OPENED, LUMAQC_ITEM_EVENT}));
    EXPECT_EQ(w.items.back().kind, LUMAQC_ITEM_EVENT);
    EXPECT_EQ(w.items.back().event.last_frame, 29);
    const char* summary = nullptr;
    ASSERT_EQ(lumaqc_summary_json(w.a, &summary), LUMAQC_OK);
    const json parsed = json::parse(summary);
    EXPECT_EQ(parsed["end"], "interrupted");
    EXPECT_EQ(parsed["frames"], 30);
    lumaqc_run_details d;
    ASSERT_EQ(lumaqc_run_details_get(w.a, &d, sizeof d), LUMAQC_OK);
    EXPECT_EQ(d.end, LUMAQC_END_INTERRUPTED);
    lumaqc_analyser_free(w.a);
}

TEST_F(ApiLive, WithoutACallbackTheItemsWaitForPollingAndOtherAnalysersHaveNoLiveState) {
    encode("testsrc2=s=176x144:r=25:d=2,format=yuv420p", "moving.ts");
    lumaqc_settings s = liveSettings();
    s.frames = 20;
    lumaqc_analyser* a = nullptr;
    lumaqc_status ran = LUMAQC_OK;
    {
        const StandardInputFrom input(dir.file("moving.ts"));
        ran = lumaqc_analyser_open_live("-", &s, nullptr, &a);
        ran = ran == LUMAQC_OK ? lumaqc_run(a) : ran;
    }
    ASSERT_EQ(ran, LUMAQC_OK) << lumaqc_error_message(a);
    lumaqc_live_state live{};
    EXPECT_EQ(lumaqc_item_live(a, &live, sizeof live), LUMAQC_ERROR_STATE) << "nothing was handed out yet";
    std::vector<int32_t> frames;
    int statuses = 0;
    lumaqc_item item;
    int got = 0;
    double lastStreamTime = -1.0;
    while (lumaqc_poll(a, &item, &got) == LUMAQC_OK && got != 0) {
        ASSERT_EQ(lumaqc_item_live(a, &live, sizeof live), LUMAQC_OK);
        int64_t at = -1;
        ASSERT_EQ(lumaqc_item_frame(a, &at), LUMAQC_OK);
        if (item.kind == LUMAQC_ITEM_ROW) {
            EXPECT_EQ(at, item.row.frame);
            frames.push_back(item.row.frame);
            EXPECT_GT(live.stream_time, lastStreamTime);
            lastStreamTime = live.stream_time;
        }
        statuses += item.kind == LUMAQC_ITEM_LIVE_STATUS;
    }
    std::vector<int32_t> expected(20);
    for (int32_t i = 0; i < 20; i++) {
        expected[static_cast<size_t>(i)] = i;
    }
    EXPECT_EQ(frames, expected);
    EXPECT_GE(statuses, 1);
    const char* summary = nullptr;
    ASSERT_EQ(lumaqc_summary_json(a, &summary), LUMAQC_OK);
    EXPECT_EQ(json::parse(summary)["end"], "complete");
    // A size smaller than the struct gets only what fits.
    lumaqc_live_state part{};
    part.wall_time = -7.0;
    EXPECT_EQ(lumaqc_item_live(a, &part, sizeof(double)), LUMAQC_OK);
    EXPECT_EQ(part.stream_time, live.stream_time);
    EXPECT_EQ(part.wall_time, -7.0);
    lumaqc_analyser_free(a);

    lumaqc_settings pushed;
    lumaqc_settings_init(&pushed);
    pushed.width = 16;
    pushed.height = 16;
    lumaqc_analyser* p = nullptr;
    ASSERT_EQ(lumaqc_analyser_create(&pushed, &p), LUMAQC_OK);
    const std::vector<uint8_t> plane(256, 90);
    ASSERT_EQ(lumaqc_push(p, plane.data(), plane.size(), 16, 8), LUMAQC_OK);
    ASSERT_EQ(lumaqc_finish(p), LUMAQC_OK);
    ASSERT_EQ(lumaqc_poll(p, &item, &got), LUMAQC_OK);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(lumaqc_item_live(p, &live, sizeof live), LUMAQC_ERROR_STATE);
    lumaqc_analyser_free(p);
}

}  // namespace
