// The texts the library writes for a caller that drives its own outputs (the table rows and header,
// the JSON Lines lines of rows and events, the column descriptors, the names of the endings) and
// what it tells of an opened input, each against the program's own output on the same clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "lumaqc/lumaqc.h"
#include "support/cli.h"
#include "support/frames.h"

namespace {

constexpr int W = 64;
constexpr int H = 48;

// Textured frames with two black stretches, so events open and close, the second at the end of
// the input.
std::vector<std::vector<uint8_t>> clipWithEvents() {
    std::vector<std::vector<uint8_t>> frames(60, std::vector<uint8_t>(static_cast<size_t>(W * H), 0));
    for (int f = 0; f < 60; f++) {
        if ((f >= 10 && f < 16) || f >= 54) {
            continue;
        }
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                frames[static_cast<size_t>(f)][static_cast<size_t>(y * W + x)] =
                    static_cast<uint8_t>(16 + (x * 7 + y * 13 + f * 29) % 200);
            }
        }
    }
    return frames;
}

template <typename Write>
std::string text(Write write) {
    std::string s(write(nullptr, 0), '\0');
    write(s.data(), s.size() + 1);
    return s;
}

// What a caller writes of each item with the library's texts alone.
struct Written {
    lumaqc_analyser* a = nullptr;
    double fps = 25.0;
    std::string log;
    std::vector<std::string> console;
    std::vector<std::string> jsonl;
    std::vector<int64_t> eventFrames;  // lumaqc_item_frame of each event
    int32_t lastRow = -1;

    static int take(const lumaqc_item* item, void* user) {
        auto* w = static_cast<Written*>(user);
        if (item->kind == LUMAQC_ITEM_ROW) {
            double measures[LUMAQC_MEASURE_COUNT];
            for (int m = 0; m < LUMAQC_MEASURE_COUNT; m++) {
                EXPECT_EQ(lumaqc_item_measure(w->a, m, &measures[m]), LUMAQC_OK);
            }
            w->log += text([&](char* b, size_t n) { return lumaqc_row_text(&item->row, LUMAQC_TEXT_LOG, b, n); });
            std::string row = text([&](char* b, size_t n) { return lumaqc_row_text(&item->row, LUMAQC_TEXT_CONSOLE, b, n); });
            row.pop_back();  // its newline
            w->console.push_back(row);
            w->jsonl.push_back(text([&](char* b, size_t n) {
                return lumaqc_row_json(&item->row, measures, LUMAQC_MEASURE_COUNT, w->fps, b, n);
            }));
            w->lastRow = item->row.frame;
        } else {
            double confidence = 0.0;
            EXPECT_EQ(lumaqc_item_confidence(w->a, &confidence), LUMAQC_OK);
            int64_t at = -1;
            EXPECT_EQ(lumaqc_item_frame(w->a, &at), LUMAQC_OK);
            w->eventFrames.push_back(at - w->lastRow);
            w->jsonl.push_back(text([&](char* b, size_t n) {
                return lumaqc_event_json(&item->event, confidence, item->kind == LUMAQC_ITEM_EVENT_OPENED, w->fps, b, n);
            }));
        }
        return 0;
    }
};

TEST(ApiTexts, RowsEventsAndSummaryAreWrittenAsTheProgramWritesThem) {
    TempDir dir;
    const std::string path = dir.file("clip.yuv");
    writeYuv(path, W, H, clipWithEvents());
    const ProcessResult program = runProcess(
        LUMAQC_BIN, {path, std::to_string(W), std::to_string(H), "--jsonl", "o.jsonl", "--threads", "2"}, dir.path());
    ASSERT_EQ(program.status, 0) << program.err;

    lumaqc_settings s;
    lumaqc_settings_init(&s);
    s.width = W;
    s.height = H;
    s.threads = 2;
    Written w;
    ASSERT_EQ(lumaqc_analyser_open_input(path.c_str(), &s, &w.a), LUMAQC_OK);
    lumaqc_input_info info{};
    ASSERT_EQ(lumaqc_input_info_get(w.a, &info, sizeof info), LUMAQC_OK);
    EXPECT_EQ(info.stream, 0);
    EXPECT_EQ(info.size, 60 * W * H * 3 / 2);
    EXPECT_EQ(info.expected, 60);
    ASSERT_EQ(lumaqc_set_callback(w.a, &Written::take, &w), LUMAQC_OK);
    ASSERT_EQ(lumaqc_run(w.a), LUMAQC_OK);

    EXPECT_EQ(lumaqc_row_header(LUMAQC_TEXT_LOG) + w.log, readFile(dir.file("metricsResultsCSV.csv")));
    EXPECT_EQ(std::string(lumaqc_row_header(LUMAQC_TEXT_CONSOLE)), CONSOLE_HEADER);
    EXPECT_EQ(rowsAfter(program.out, CONSOLE_HEADER), w.console);
    std::vector<std::string> jsonl = lines(readFile(dir.file("o.jsonl")));
    ASSERT_GE(jsonl.size(), 2u);
    const char* summary = nullptr;
    ASSERT_EQ(lumaqc_summary_json(w.a, &summary), LUMAQC_OK);
    EXPECT_EQ(jsonl.back(), summary);
    EXPECT_EQ(std::vector<std::string>(jsonl.begin() + 1, jsonl.end() - 1), w.jsonl);
    // Events come right after the row that decides them; those still open at the end after the
    // last row, at the frame after it.
    ASSERT_GE(w.eventFrames.size(), 4u);  // both black stretches open and close
    EXPECT_EQ(w.eventFrames.front(), 0);
    EXPECT_EQ(w.eventFrames.back(), 1);
    for (size_t k = 0; k + 1 < w.eventFrames.size(); k++) {
        EXPECT_TRUE(w.eventFrames[k] == 0 || w.eventFrames[k] == 1) << k;
        EXPECT_LE(w.eventFrames[k], w.eventFrames[k + 1]) << k;
    }
    lumaqc_analyser_free(w.a);
}

TEST(ApiTexts, DescriptorsNamesAndBuffersHoldToTheirLimits) {
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        lumaqc_column_info info{};
        ASSERT_EQ(lumaqc_column_describe(c, &info, sizeof info), LUMAQC_OK);
        EXPECT_STREQ(info.name, lumaqc_column_name(c));
        EXPECT_NE(std::string(lumaqc_row_header(LUMAQC_TEXT_LOG)).find(info.log_header), std::string::npos) << c;
        EXPECT_NE(info.blind, nullptr);
    }
    lumaqc_column_info none{};
    EXPECT_EQ(lumaqc_column_describe(LUMAQC_COLUMN_COUNT, &none, sizeof none), LUMAQC_ERROR_ARGUMENT);
    EXPECT_EQ(lumaqc_column_describe(-1, &none, sizeof none), LUMAQC_ERROR_ARGUMENT);
    // A caller that knows a shorter struct gets only what it has room for.
    lumaqc_column_info shorter{};
    ASSERT_EQ(lumaqc_column_describe(0, &shorter, offsetof(lumaqc_column_info, kind)), LUMAQC_OK);
    EXPECT_STREQ(shorter.name, lumaqc_column_name(0));
    EXPECT_EQ(shorter.console_header, nullptr);

    const char* const ends[] = {"complete", "end_of_input", "incomplete", "read_error", "interrupted", "output_closed"};
    for (int e = 0; e <= LUMAQC_END_OUTPUT_CLOSED; e++) {
        EXPECT_STREQ(lumaqc_run_end_name(e), ends[e]);
    }
    EXPECT_EQ(lumaqc_run_end_name(LUMAQC_END_OUTPUT_CLOSED + 1), nullptr);
    EXPECT_EQ(lumaqc_row_header(2), nullptr);

    lumaqc_row row{};
    row.value[0] = 1e300;  // prints with hundreds of digits
    char small[8];
    const size_t whole = lumaqc_row_text(&row, LUMAQC_TEXT_LOG, small, sizeof small);
    EXPECT_GT(whole, 300u);
    EXPECT_EQ(std::string(small), text([&](char* b, size_t n) { return lumaqc_row_text(&row, LUMAQC_TEXT_LOG, b, n); }).substr(0, 7));
    EXPECT_EQ(lumaqc_row_text(&row, 7, small, sizeof small), 0u);
    EXPECT_EQ(lumaqc_row_json(&row, nullptr, 1, 25.0, small, sizeof small), 0u);
    lumaqc_event nameless{};
    EXPECT_EQ(lumaqc_event_json(&nameless, 0.0, 0, 25.0, small, sizeof small), 0u);
}

// The statistics the summaries give: NaN, infinities and the -1 of a skipped frame are counted
// apart and leave min, max and the mean alone; the sum is taken in the order the values came.
TEST(ApiTexts, ColumnStatisticsCountOnlyMeasuredValues) {
    lumaqc_column_stats s;
    ASSERT_EQ(lumaqc_column_stats_init(&s), LUMAQC_OK);
    EXPECT_TRUE(std::isnan(lumaqc_column_stats_mean(&s)));
    EXPECT_EQ(s.min, INFINITY);
    EXPECT_EQ(s.max, -INFINITY);
    const double inf = INFINITY;
    for (const double v : {1e16, double(NAN), 1.0, -1.0, -inf, -1e16, 3.0, inf, -0.5}) {
        ASSERT_EQ(lumaqc_column_stats_add(&s, v), LUMAQC_OK);
    }
    EXPECT_EQ(s.measured, 5);
    EXPECT_EQ(s.non_finite, 3);
    EXPECT_EQ(s.not_measured, 1);
    EXPECT_EQ(s.min, -1e16);
    EXPECT_EQ(s.max, 1e16);
    // In order, 1e16 + 1 rounds back to 1e16: the sum is 2.5, not the 3.5 of a reordered one.
    EXPECT_EQ(s.sum, ((((1e16 + 1.0) + -1e16) + 3.0) + -0.5));
    EXPECT_EQ(lumaqc_column_stats_mean(&s), s.sum / 5.0);
    EXPECT_EQ(lumaqc_column_stats_init(nullptr), LUMAQC_ERROR_ARGUMENT);
    EXPECT_EQ(lumaqc_column_stats_add(nullptr, 1.0), LUMAQC_ERROR_ARGUMENT);
    EXPECT_TRUE(std::isnan(lumaqc_column_stats_mean(nullptr)));

    EXPECT_EQ(text([](char* b, size_t n) { return lumaqc_size_refusal_text(64, 48, 3071, b, n); }),
              "the picture size 64x48 (3072 pixels) is over the limit of 3071 pixels (--max-pixels N raises it)");
    // Sizes from a damaged header whose product passes 64 bits are counted exactly, without overflow.
    EXPECT_EQ(text([](char* b, size_t n) { return lumaqc_size_refusal_text(4177526715, 2919235583, 1, b, n); }),
              "the picture size 4177526715x2919235583 (12195184635361099845 pixels) is over the limit of 1 pixels "
              "(--max-pixels N raises it)");
    EXPECT_EQ(text([](char* b, size_t n) { return lumaqc_size_refusal_text(INT64_MAX, -2, 1, b, n); }),
              "the picture size 9223372036854775807x-2 (-18446744073709551614 pixels) is over the limit of 1 pixels "
              "(--max-pixels N raises it)");
}

// What a report reads besides the items' fields: values as the log prints them, the summary's order
// of events and its timecodes.
TEST(ApiTexts, PrintedValuesEventOrderAndTimecodes) {
    lumaqc_row row{};
    row.value[LUMAQC_COL_BLACKOUT] = 0.25;  // a flag set
    row.value[LUMAQC_COL_EXPOSURE] = -12.9;
    row.value[LUMAQC_COL_BLUR] = 1.0 / 3.0;
    row.value[LUMAQC_COL_NOISE] = std::nan("");
    EXPECT_EQ(lumaqc_printed_value(&row, LUMAQC_COL_BLACKOUT), 1.0);
    EXPECT_EQ(lumaqc_printed_value(&row, LUMAQC_COL_FREEZING), 0.0);
    EXPECT_EQ(lumaqc_printed_value(&row, LUMAQC_COL_EXPOSURE), -12.0);
    EXPECT_TRUE(std::isnan(lumaqc_printed_value(&row, LUMAQC_COL_NOISE)));
    lumaqc_column_info blur{};
    ASSERT_EQ(lumaqc_column_describe(LUMAQC_COL_BLUR, &blur, sizeof blur), LUMAQC_OK);
    char cell[64];
    std::snprintf(cell, sizeof cell, blur.log_format, 1.0 / 3.0);
    EXPECT_EQ(lumaqc_printed_value(&row, LUMAQC_COL_BLUR), std::strtod(cell, nullptr));
    EXPECT_NE(lumaqc_printed_value(&row, LUMAQC_COL_BLUR), 1.0 / 3.0);
    EXPECT_TRUE(std::isnan(lumaqc_printed_value(&row, LUMAQC_COLUMN_COUNT)));
    EXPECT_TRUE(std::isnan(lumaqc_printed_value(nullptr, 0)));

    const auto ev = [](const char* detector, int32_t first) {
        lumaqc_event e{};
        e.detector = detector;
        e.first_frame = first;
        e.last_frame = first + 3;
        return e;
    };
    struct Order {
        lumaqc_event a;
        lumaqc_event b;
        int sign;
    };
    for (const Order& o : {Order{ev("slice", 4), ev("blackout", 5), -1}, Order{ev("blur", 5), ev("blackout", 5), 1},
                           Order{ev("freezing", 5), ev("freeze", 5), -1}, Order{ev("signal_lost", 5), ev("slice", 5), 1},
                           Order{ev("noise", 7), ev("noise", 7), 0}, Order{ev("signal_lost", 7), ev("new_segment", 7), 0}}) {
        SCOPED_TRACE(std::string(o.a.detector) + " " + o.b.detector);
        const int got = lumaqc_event_order(&o.a, &o.b);
        EXPECT_EQ((got > 0) - (got < 0), o.sign);
        const int back = lumaqc_event_order(&o.b, &o.a);
        EXPECT_EQ((back > 0) - (back < 0), -o.sign);
    }

    EXPECT_EQ(text([](char* b, size_t n) { return lumaqc_timecode(1001, 25.0, b, n); }), "00:00:40.040");
    EXPECT_EQ(text([](char* b, size_t n) { return lumaqc_timecode(90061001, 1000.0, b, n); }), "25:01:01.001");
    EXPECT_EQ(text([](char* b, size_t n) { return lumaqc_timecode(-1, 1000.0, b, n); }), "-00:00:00.001");
}

}  // namespace
