// The --listen server's state and what it serves: the Prometheus exposition (names, escaping, values
// that were not measured), events and statuses fed straight in, the chart ring, the address syntax,
// and the endpoints over loopback HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "serve/httpServer.h"
#include "support/frames.h"
#include "serve/livePage.h"
#include "serve/metricsState.h"

namespace {

// Marks a value that was not measured. NaN never compares equal, not even to itself, so the tests
// look for a missing sample or a JSON null instead of comparing with it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The frame rate is the one field that varies, because it turns frame counts into time. At 4 fps
// the indicator average spans 4 frames, and at 10 fps ten frames last one second.
RunInfo runAt(double fps) {
    RunInfo run;
    run.input = "clip.yuv";
    run.width = 64;
    run.height = 48;
    run.fps = fps;
    return run;
}

// Every indicator column gets the same value, so a test can pick any column to check or overwrite
// just the few it is about.
lumaqc_row rowOf(int32_t frame, double value) {
    lumaqc_row r{};
    r.frame = frame;
    std::fill(r.value, r.value + LUMAQC_COLUMN_COUNT, value);
    return r;
}

// The peak is left as NaN, which the events JSON must show as null.
EventChange change(EventChange::State state, const char* detector, int32_t first, int32_t last) {
    EventChange c;
    c.state = state;
    c.event.detector = detector;
    c.event.first_frame = first;
    c.event.last_frame = last;
    c.event.peak = NaN;
    return c;
}

// The exposition's sample lines (no comments), for exact matching.
std::vector<std::string> samples(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        const size_t to = text.find('\n', from);
        const std::string line = text.substr(from, to - from);
        if (!line.empty() && line[0] != '#') {
            out.push_back(line);
        }
        // Steps past the newline. When the text ends with one, from then equals the size and the
        // loop stops without adding an empty last line.
        from = to + 1;
    }
    return out;
}

// Compares the whole line, so the label order and the number's formatting count too: a sample
// ending in "1.0" would not match one ending in "1".
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Asks for rows from the highest possible sequence number and at most 0 of them, so the snapshot
// carries counters and gauges but no chart rows.
std::string metricsOf(const MetricsState& state) { return renderMetrics(state.snapshot(INT64_MAX, 0)); }

TEST(Metrics, FamiliesAreDeclaredOnceWithHelpAndTypeBeforeTheirSamples) {
    MetricsState state("cam", {"blackout", "freeze"});
    state.begin(runAt(25));
    state.addRow(rowOf(0, 1.0));
    const std::string text = metricsOf(state);
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"lumaqc_frames_analysed_total", "counter"}, {"lumaqc_frames_skipped_total", "counter"},
             {"lumaqc_decode_errors_total", "counter"},   {"lumaqc_signal_up", "gauge"},
             {"lumaqc_indicator_value", "gauge"},         {"lumaqc_indicator_average", "gauge"},
             {"lumaqc_events_open", "gauge"},             {"lumaqc_event_open_seconds", "gauge"},
             {"lumaqc_events_total", "counter"},          {"lumaqc_stream_time_seconds", "gauge"}}) {
        SCOPED_TRACE(name);
        // The space after the name ends it, so a longer family name that starts the same way
        // cannot match.
        const size_t help = text.find("# HELP " + name + " ");
        const size_t typeLine = text.find("# TYPE " + name + " " + type + "\n");
        // The leading newline keeps the search off the HELP and TYPE lines, where the name follows
        // a space, and the brace marks the end of the name. What is found is the family's first
        // sample.
        const size_t first = text.find("\n" + name + "{");
        ASSERT_NE(help, std::string::npos);
        ASSERT_NE(typeLine, std::string::npos);
        // Searching on from just past the first TYPE line, without giving a type, also catches a
        // second declaration with a different type.
        EXPECT_EQ(text.find("# TYPE " + name + " ", typeLine + 1), std::string::npos);
        ASSERT_NE(first, std::string::npos);
        EXPECT_LT(help, typeLine);
        EXPECT_LT(typeLine, first);
    }
    const auto lines = samples(text);
    EXPECT_TRUE(has(lines, "lumaqc_frames_analysed_total{channel=\"cam\"} 1"));
    EXPECT_TRUE(has(lines, "lumaqc_indicator_value{channel=\"cam\",indicator=\"blur\"} 1"));
    // No event was added, yet freeze has a sample of 0: detectors given to the constructor are
    // exposed from the start.
    EXPECT_TRUE(has(lines, "lumaqc_events_total{channel=\"cam\",detector=\"freeze\"} 0"));
    EXPECT_TRUE(has(lines, "lumaqc_signal_up{channel=\"cam\"} 1"));
    // No live status yet: no lag that would look measured.
    EXPECT_EQ(text.find("lumaqc_stream_lag_seconds"), std::string::npos);
}

TEST(Metrics, ChannelLabelIsEscaped) {
    // Quote, backslash and newline gain a backslash. Valid UTF-8 passes unchanged, while a stray
    // byte or a sequence cut short becomes the three bytes EF BF BD, the replacement character
    // U+FFFD. The split literals stop the hex escape from taking the "b" of "byte" as another
    // digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
        {"cut\xC3", "cut\xEF\xBF\xBD"},
    };
    for (const auto& [name, escaped] : cases) {
        SCOPED_TRACE(name);
        // begin() is not called here, so this also shows that the frame counter is exposed as 0
        // before a run starts.
        MetricsState state(name, {});
        EXPECT_TRUE(has(samples(metricsOf(state)), "lumaqc_frames_analysed_total{channel=\"" + escaped + "\"} 0"));
    }
}

TEST(Metrics, UnmeasuredValuesHaveNoSampleAndStayOutOfTheAverage) {
    MetricsState state("c", {});
    state.begin(runAt(4));  // the average covers the last 4 frames
    lumaqc_row r = rowOf(0, 2.0);
    state.addRow(r);
    r.frame = 1;
    r.value[LUMAQC_COL_BLUR] = 6.0;
    // Three forms of unmeasured value: -1 for flickering, NaN and infinity. Each must drop the
    // indicator's current value without touching its average.
    r.value[LUMAQC_COL_FLICKERING] = -1.0;
    r.value[LUMAQC_COL_NOISE] = NaN;
    r.value[LUMAQC_COL_SLICE] = std::numeric_limits<double>::infinity();
    state.addRow(r);
    const auto lines = samples(metricsOf(state));
    for (const char* name : {"flickering", "noise", "slice"}) {
        SCOPED_TRACE(name);
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(std::string("lumaqc_indicator_value{channel=\"c\",indicator=\"") + name), std::string::npos)
                << line;
        }
        // The earlier frame's measured 2 is the whole average.
        EXPECT_TRUE(has(lines, std::string("lumaqc_indicator_average{channel=\"c\",indicator=\"") + name + "\"} 2"));
    }
    EXPECT_TRUE(has(lines, "lumaqc_indicator_value{channel=\"c\",indicator=\"blur\"} 6"));
    // Both frames are inside the window and both measured blur, so the average is (2 + 6) / 2 = 4.
    EXPECT_TRUE(has(lines, "lumaqc_indicator_average{channel=\"c\",indicator=\"blur\"} 4"));
    // Five more frames push the first out of the window: 6, 6, 6, 6 for blur; nothing measured for noise.
    for (int32_t f = 2; f < 6; f++) {
        r.frame = f;
        state.addRow(r);
    }
    // The four-frame window now holds frames 2 to 5. Frame 0, the only one with a measured noise
    // value, has left it, so noise loses its average sample as well as its current value.
    const auto later = samples(metricsOf(state));
    EXPECT_TRUE(has(later, "lumaqc_indicator_average{channel=\"c\",indicator=\"blur\"} 6"));
    for (const std::string& line : later) {
        EXPECT_EQ(line.find("indicator=\"noise\""), std::string::npos) << line;
    }
}

TEST(Metrics, EventsOpenCloseAndCount) {
    MetricsState state("c", {"blackout", "freeze"});
    state.begin(runAt(10));
    for (int32_t f = 0; f < 5; f++) {
        state.addRow(rowOf(f, 0.0));
    }
    state.addEvent(change(EventChange::State::Open, "blackout", 2, 4));
    state.addEvent(change(EventChange::State::Open, "blackout", 2, 4));  // told twice: one event
    // These rows arrive while the blackout is still open. Its open time must follow them, although
    // the event itself last reported frame 4.
    for (int32_t f = 5; f < 12; f++) {
        state.addRow(rowOf(f, 0.0));
    }
    auto lines = samples(metricsOf(state));
    EXPECT_TRUE(has(lines, "lumaqc_events_open{channel=\"c\",detector=\"blackout\"} 1"));
    EXPECT_TRUE(has(lines, "lumaqc_events_open{channel=\"c\",detector=\"freeze\"} 0"));
    // Frames 2 to 11 at 10 fps.
    EXPECT_TRUE(has(lines, "lumaqc_event_open_seconds{channel=\"c\",detector=\"blackout\"} 1"));
    EXPECT_TRUE(has(lines, "lumaqc_events_total{channel=\"c\",detector=\"blackout\"} 1"));

    // Closes the event that was already counted when it opened, so the total stays at 1 while the
    // open gauge and the open seconds return to 0.
    state.addEvent(change(EventChange::State::Closed, "blackout", 2, 11));
    state.addEvent(change(EventChange::State::Closed, "freeze", 7, 9));  // never told open: counted on closing
    state.addEvent(change(EventChange::State::Closed, "signal_lost", 12, 12));  // a detector not listed
    lines = samples(metricsOf(state));
    EXPECT_TRUE(has(lines, "lumaqc_events_open{channel=\"c\",detector=\"blackout\"} 0"));
    EXPECT_TRUE(has(lines, "lumaqc_event_open_seconds{channel=\"c\",detector=\"blackout\"} 0"));
    EXPECT_TRUE(has(lines, "lumaqc_events_total{channel=\"c\",detector=\"blackout\"} 1"));
    EXPECT_TRUE(has(lines, "lumaqc_events_total{channel=\"c\",detector=\"freeze\"} 1"));
    EXPECT_TRUE(has(lines, "lumaqc_events_total{channel=\"c\",detector=\"signal_lost\"} 1"));

    const auto events = nlohmann::json::parse(renderEventsJson(state.snapshot(INT64_MAX, 0)));
    EXPECT_TRUE(events["open"].empty());
    // Recent events stand in the order they were closed, so index 0 is the blackout. Both ends
    // count: frames 2 to 11 are 10 frames, or 1.0 s at 10 fps.
    ASSERT_EQ(events["recent"].size(), 3u);
    EXPECT_EQ(events["recent"][0]["detector"], "blackout");
    EXPECT_EQ(events["recent"][0]["last"], 11);
    EXPECT_DOUBLE_EQ(events["recent"][0]["duration"].get<double>(), 1.0);
    EXPECT_TRUE(events["recent"][0]["peak"].is_null());
}

TEST(Metrics, LiveStatusGivesSkipsErrorsSignalAndLag) {
    MetricsState state("c", {});
    state.begin(runAt(25));
    // No rows are added, so these figures can come only from the status. The lag sample, absent
    // until a status is set, appears now.
    LiveStatus st;
    st.signal = false;
    st.framesSkipped = 7;
    st.decodeErrors = 3;
    st.lagSeconds = 0.25;
    state.setStatus(st);
    const auto lines = samples(metricsOf(state));
    EXPECT_TRUE(has(lines, "lumaqc_signal_up{channel=\"c\"} 0"));
    EXPECT_TRUE(has(lines, "lumaqc_frames_skipped_total{channel=\"c\"} 7"));
    EXPECT_TRUE(has(lines, "lumaqc_decode_errors_total{channel=\"c\"} 3"));
    EXPECT_TRUE(has(lines, "lumaqc_stream_lag_seconds{channel=\"c\"} 0.25"));
}

TEST(Metrics, RingKeepsTheNewestRowsAndHandsOutThoseAfterASequenceNumber) {
    // The third argument is the ring's capacity. Eight rows get sequence numbers 0 to 7 for frames
    // 100 to 107, and the ring of five keeps numbers 3 to 7.
    MetricsState state("c", {}, 5);
    state.begin(runAt(25));
    for (int32_t f = 100; f < 108; f++) {
        state.addRow(rowOf(f, f));
    }
    const auto frames = [](const MetricsSnapshot& s) {
        std::vector<int32_t> out;
        for (const lumaqc_row& r : s.rows) {
            out.push_back(r.frame);
        }
        return out;
    };
    // Row 0 is asked for but already overwritten, so since reports 3, the oldest row still held.
    const MetricsSnapshot all = state.snapshot(0, 100);
    EXPECT_EQ(all.since, 3);
    EXPECT_EQ(frames(all), (std::vector<int32_t>{103, 104, 105, 106, 107}));
    // The starting number is inclusive: 6 gives frames 106 and 107, while 8, the next number to be
    // assigned, gives nothing.
    EXPECT_EQ(frames(state.snapshot(6, 100)), (std::vector<int32_t>{106, 107}));
    EXPECT_TRUE(state.snapshot(8, 100).rows.empty());
    // When the limit is smaller than what is held, the newest rows are kept and the older ones
    // dropped.
    EXPECT_EQ(frames(state.snapshot(0, 2)), (std::vector<int32_t>{106, 107}));

    const auto live = nlohmann::json::parse(renderLiveJson(state.snapshot(6, 100)));
    EXPECT_EQ(live["since"], 6);
    EXPECT_EQ(live["seq"], 8);
    ASSERT_EQ(live["rows"].size(), 2u);
    // A row starts with the number one past its own: the row numbered 6 carries 7, the value that
    // would ask for what follows it. Then come the frame number and the indicator columns, hence 2
    // plus the column count.
    EXPECT_EQ(live["rows"][0][0], 7);
    EXPECT_EQ(live["rows"][0][1], 106);
    EXPECT_EQ(live["rows"][0].size(), 2u + LUMAQC_COLUMN_COUNT);
    EXPECT_EQ(live["indicators"].size(), static_cast<size_t>(LUMAQC_COLUMN_COUNT));
}

// promtool's linter accepts every family at once: counters, gauges, events, a live status and a
// channel that needs escaping.
TEST(Metrics, PromtoolAcceptsAFullExposition) {
    const std::string promtool = "/usr/bin/promtool";
    if (access(promtool.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "promtool is not installed";
    }
    MetricsState state("cam \"east\"\\1", {"blackout", "freeze"});
    state.begin(runAt(25));
    for (int32_t f = 0; f < 30; f++) {
        // Frames 0, 8, 16 and 24 carry -1 in every column. The last row, frame 29, carries 14.5,
        // so the indicators still have a current value to expose.
        state.addRow(rowOf(f, f % 8 == 0 ? -1.0 : 0.5 * f));
    }
    state.addEvent(change(EventChange::State::Open, "blackout", 20, 25));
    state.addEvent(change(EventChange::State::Closed, "freeze", 3, 9));
    LiveStatus st;
    st.framesSkipped = 2;
    st.lagSeconds = 0.4;
    state.setStatus(st);
    TempDir dir;
    const std::string path = dir.file("metrics.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(metricsOf(state).c_str(), f);
    // Closing flushes the buffered text, so it must happen before promtool reads the file.
    std::fclose(f);
    // The shell is needed for the input redirection, and the relative file name works because the
    // command runs in the temporary directory.
    const ProcessResult r = runProcess("/bin/sh", {"-c", promtool + " check metrics < metrics.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(Metrics, ChannelFromInput) {
    // For paths the directory and only the last extension go, and a leading dot does not start an
    // extension. For network URLs the host and port remain, so user name, password, path and query
    // stay out of the label. A file URL is treated as a path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-", "stdin"},
        {"clip.yuv", "clip"},
        {"/data/cams/north.gate.mkv", "north.gate"},
        {"dir/noext", "noext"},
        {".hidden", ".hidden"},
        {"udp://@127.0.0.1:1234", "127.0.0.1:1234"},
        {"rtsp://user:pw@cam.local:554/stream?x=1", "cam.local:554"},
        {"file:///srv/a.ts", "a"},
    };
    for (const auto& [input, channel] : cases) {
        EXPECT_EQ(channelFromInput(input), channel) << input;
    }
}

TEST(Listen, AddressSyntax) {
    struct Case {
        std::string text;
        std::string host;
        int port;
    };
    for (const Case& c : std::vector<Case>{{"9464", "127.0.0.1", 9464},
                                           {":9464", "127.0.0.1", 9464},
                                           {"0.0.0.0:80", "0.0.0.0", 80},
                                           {"[::1]:0", "::1", 0},
                                           {"localhost:65535", "localhost", 65535}}) {
        std::string host;
        // Starts at a value no valid address gives, so a parser that reports success without
        // setting the port is caught, even for port 0.
        int port = -1;
        EXPECT_EQ(parseListenAddress(c.text, &host, &port), "") << c.text;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // Covers missing or out-of-range ports, trailing letters, an IPv6 address without brackets,
    // and brackets that are empty or not followed by a colon and port. Only the non-empty error
    // text is checked, not the outputs.
    for (const std::string bad : {"", ":", "65536", "-1", "12ab", "::1:80", "[::1]", "[::1]80", "[]:80", "host:"}) {
        std::string host;
        int port = 0;
        EXPECT_NE(parseListenAddress(bad, &host, &port), "") << bad;
    }
}

// The endpoints over loopback, in process.
TEST(Listen, EndpointsMethodsAndPortInUse) {
    MetricsState state("cam", {"blackout"});
    state.begin(runAt(25));
    state.addRow(rowOf(0, 3.0));
    HttpServer server(state);
    // Port 0 lets the system choose a free one, so the test cannot clash with a port in use. The
    // chosen number is read back from port() after binding.
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    ASSERT_GT(server.port(), 0);
    server.start();

    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(10, 0);
    auto metrics = client.Get("/metrics");
    // The result is false when the request itself failed, so it is asserted before the response is
    // dereferenced.
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(metrics->body.find("lumaqc_frames_analysed_total{channel=\"cam\"} 1\n"), std::string::npos);

    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, livePageHtml());
    // Self-contained: nothing is fetched from another host.
    for (const char* outside : {"http:", "https:", "//cdn", "src="}) {
        EXPECT_EQ(page->body.find(outside), std::string::npos) << outside;
    }
    auto head = client.Head("/metrics");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());

    auto events = client.Get("/events");
    ASSERT_TRUE(events);
    EXPECT_EQ(nlohmann::json::parse(events->body)["channel"], "cam");
    auto live = client.Get("/live.json?since=0");
    ASSERT_TRUE(live);
    EXPECT_EQ(nlohmann::json::parse(live->body)["rows"].size(), 1u);
    auto badSince = client.Get("/live.json?since=x");
    ASSERT_TRUE(badSince);
    EXPECT_EQ(badSince->status, 400);

    // The method is checked before the path: even an unknown path answers 405 to POST and DELETE,
    // and only a GET for it gives 404.
    for (const char* path : {"/metrics", "/", "/anything"}) {
        auto post = client.Post(path, "x", "text/plain");
        ASSERT_TRUE(post);
        EXPECT_EQ(post->status, 405) << path;
        EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
        auto del = client.Delete(path);
        ASSERT_TRUE(del);
        EXPECT_EQ(del->status, 405) << path;
    }
    auto missing = client.Get("/etc/passwd");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // The same port again: refused with the system's reason.
    MetricsState other("x", {});
    HttpServer second(other);
    // The first server must still hold the port here, which is why it is stopped only afterwards.
    EXPECT_EQ(second.bind("127.0.0.1", server.port()),
              "cannot listen on 127.0.0.1:" + std::to_string(server.port()) + ": Address already in use");
    server.stop();
}

}  // namespace
