// The C interface for a caller that drives its own outputs: the opening in two steps with the input's
// identity in between, why an input could not be opened, the switch for the extra measures, and how
// a run ended, each against the program's own behaviour on the same input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lumaqc/lumaqc.h"
#include "support/cli.h"
#include "support/ffmpeg.h"
#include "support/frames.h"

namespace {

constexpr int W = 64;
constexpr int H = 48;

lumaqc_settings rawSettings(int64_t frames = -1) {
    lumaqc_settings s;
    lumaqc_settings_init(&s);
    s.width = W;
    s.height = H;
    s.frames = frames;
    s.threads = 1;
    return s;
}

lumaqc_settings compressedSettings() {
    lumaqc_settings s;
    lumaqc_settings_init(&s);
    s.threads = 1;
    return s;
}

// A 64x48 Y4M whose rate (5000 fps) the program does not use, so its opening makes a note; `cut`
// bytes are taken off its end.
std::string y4m(int frames, size_t cut = 0) {
    std::string text = "YUV4MPEG2 W64 H48 F5000:1 Ip A1:1 C420jpeg\n";
    for (int i = 0; i < frames; i++) {
        text += "FRAME\n" + std::string(W * H, static_cast<char>(i * 40)) + std::string(W * H / 2, '\x80');
    }
    return text.substr(0, text.size() - cut);
}

void collectNote(const char* line, void* user) { static_cast<std::vector<std::string>*>(user)->emplace_back(line); }

// Notes (one per line) as the program prints them on standard error.
std::string printed(const std::string& notes) {
    std::string out;
    for (const std::string& line : lines(notes)) {
        out += "lumaqc: " + line + "\n";
    }
    return out;
}

std::string summaryOf(const lumaqc_analyser* a) {
    const char* json = nullptr;
    EXPECT_EQ(lumaqc_summary_json(a, &json), LUMAQC_OK);
    return json != nullptr ? json : "";
}

// Opening in two steps: the input's identity is known before the decoder is opened, the notes of
// the opening come with the decoder, and the run is that of the one-step opening.
TEST(ApiRun, TwoStepOpeningGivesTheIdentityFirstAndTheRunOfTheOneStepOpening) {
    TempDir dir;
    const std::string path = dir.file("rate.y4m");
    std::ofstream(path, std::ios::binary) << y4m(4);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);

    lumaqc_settings s = compressedSettings();
    lumaqc_analyser* one = nullptr;
    ASSERT_EQ(lumaqc_analyser_open(path.c_str(), &s, &one), LUMAQC_OK) << lumaqc_error_message(one);
    ASSERT_EQ(lumaqc_run(one), LUMAQC_OK);

    for (const bool explicitDecoder : {true, false}) {
        SCOPED_TRACE(explicitDecoder ? "lumaqc_open_decoder" : "opened by lumaqc_run");
        lumaqc_analyser* a = nullptr;
        ASSERT_EQ(lumaqc_analyser_open_input(path.c_str(), &s, &a), LUMAQC_OK) << lumaqc_error_message(a);
        uint64_t device = 0;
        uint64_t inode = 0;
        int isFile = -1;
        ASSERT_EQ(lumaqc_input_identity(a, &device, &inode, &isFile), LUMAQC_OK);
        EXPECT_EQ(isFile, 1);
        EXPECT_EQ(device, static_cast<uint64_t>(st.st_dev));
        EXPECT_EQ(inode, static_cast<uint64_t>(st.st_ino));
        std::vector<std::string> notes;
        ASSERT_EQ(lumaqc_set_note_callback(a, collectNote, &notes), LUMAQC_OK);
        EXPECT_TRUE(notes.empty());  // the rate is the decoder's to tell
        if (explicitDecoder) {
            ASSERT_EQ(lumaqc_open_decoder(a), LUMAQC_OK);
            EXPECT_EQ(notes.size(), 1u);
            int32_t w = 0;
            int32_t h = 0;
            double fps = 0.0;
            ASSERT_EQ(lumaqc_stream_info(a, &w, &h, &fps), LUMAQC_OK);
            EXPECT_EQ(w, W);
            EXPECT_EQ(h, H);
            EXPECT_EQ(fps, 25.0);
            EXPECT_EQ(lumaqc_open_decoder(a), LUMAQC_OK);  // once open, it stays so
        }
        ASSERT_EQ(lumaqc_run(a), LUMAQC_OK) << lumaqc_error_message(a);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0],
                  path + ": the stream's frame rate 5000 is outside 0.01 to 1000; 25 is used (--fps sets one)");
        EXPECT_EQ(summaryOf(a), summaryOf(one));
        lumaqc_analyser_free(a);
    }
    lumaqc_analyser_free(one);
}

// Each way an opening can be refused, with the step that refuses it, its message and the errno of an
// input that could not be opened at all.
TEST(ApiRun, RefusedOpeningsSayWhichStepAndWhy) {
    TempDir dir;
    std::ofstream(dir.file("junk.mp4"), std::ios::binary) << std::string(4096, 'x');
    struct Case {
        std::string path;
        bool compressed;
        lumaqc_status inputStatus;   // of lumaqc_analyser_open_input
        int openError;
        lumaqc_status decoderStatus; // of lumaqc_open_decoder, when the input opened
    };
    const std::vector<Case> cases = {
        {dir.file("missing.yuv"), false, LUMAQC_ERROR_INPUT, ENOENT, LUMAQC_OK},
        {dir.path(), false, LUMAQC_ERROR_INPUT, 0, LUMAQC_OK},
        {dir.file("junk.mp4"), true, LUMAQC_OK, 0, LUMAQC_ERROR_INPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        lumaqc_settings s = c.compressed ? compressedSettings() : rawSettings();
        lumaqc_analyser* whole = nullptr;
        const lumaqc_status wholeStatus = lumaqc_analyser_open(c.path.c_str(), &s, &whole);
        const std::string wholeMessage = lumaqc_error_message(whole);

        lumaqc_analyser* a = nullptr;
        EXPECT_EQ(lumaqc_analyser_open_input(c.path.c_str(), &s, &a), c.inputStatus);
        int error = -1;
        ASSERT_EQ(lumaqc_open_error(a, &error), LUMAQC_OK);
        EXPECT_EQ(error, c.openError);
        lumaqc_status last = c.inputStatus;
        if (c.inputStatus == LUMAQC_OK) {
            last = lumaqc_open_decoder(a);
            EXPECT_EQ(last, c.decoderStatus);
        }
        // Both openings refuse alike, and the refused analyser takes no run.
        EXPECT_EQ(last, wholeStatus);
        EXPECT_EQ(lumaqc_error_message(a), wholeMessage);
        EXPECT_EQ(lumaqc_run(a), LUMAQC_ERROR_STATE);
        uint64_t device = 0;
        uint64_t inode = 0;
        int isFile = 0;
        EXPECT_EQ(lumaqc_input_identity(a, &device, &inode, &isFile), LUMAQC_ERROR_STATE);
        lumaqc_analyser_free(a);
        lumaqc_analyser_free(whole);
    }
    EXPECT_EQ(lumaqc_open_decoder(nullptr), LUMAQC_ERROR_ARGUMENT);
}

// The library words the refusal of an input as the program does, so the program can print it as is.
TEST(ApiRun, InputRefusalsAreWordedAsTheProgramWordsThem) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("adir").c_str(), 0700), 0);
    // 1x1 frames are 3 bytes: a sparse file of 6.5 GB holds more than 2147483647 of them.
    {
        std::ofstream(dir.file("huge.yuv"));
        ASSERT_EQ(::truncate(dir.file("huge.yuv").c_str(), 6500000000LL), 0);
    }
    struct Case {
        const char* name;
        const char* programPrefix;  // what the program prints before the library's message
    };
    for (const Case& c : {Case{"adir", "lumaqc: "}, Case{"huge.yuv", "lumaqc: "},
                          Case{"missing.yuv", "Error opening file. "}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        lumaqc_settings s = rawSettings();
        s.width = 1;
        s.height = 1;
        lumaqc_analyser* a = nullptr;
        EXPECT_EQ(lumaqc_analyser_open_input(path.c_str(), &s, &a), LUMAQC_ERROR_INPUT);
        const std::string message = lumaqc_error_message(a);
        lumaqc_analyser_free(a);
        const ProcessResult program = runProcess(LUMAQC_BIN, {"-q", "--no-log", path, "1", "1"}, dir.path());
        EXPECT_EQ(program.status, 255);
        EXPECT_EQ(program.err, c.programPrefix + message + "\n");
    }
}

TEST(ApiRun, ACharacterDeviceHasNoIdentityToProtect) {
    lumaqc_settings s = rawSettings(0);
    lumaqc_analyser* a = nullptr;
    ASSERT_EQ(lumaqc_analyser_open_input("/dev/null", &s, &a), LUMAQC_OK) << lumaqc_error_message(a);
    uint64_t device = 1;
    uint64_t inode = 1;
    int isFile = 1;
    ASSERT_EQ(lumaqc_input_identity(a, &device, &inode, &isFile), LUMAQC_OK);
    EXPECT_EQ(isFile, 0);
    EXPECT_EQ(device, 0u);
    EXPECT_EQ(inode, 0u);
    lumaqc_analyser_free(a);
}

int stopAfterTwoRows(const lumaqc_item* item, void* user) {
    int& rows = *static_cast<int*>(user);
    rows += item->kind == LUMAQC_ITEM_ROW ? 1 : 0;
    return rows == 2 ? 1 : 0;
}

// How a run ended, for the endings a raw file can have, against the notes the program prints: the
// details hold every number the notes are made of, and the library's notes are the program's.
TEST(ApiRun, RunDetailsHoldWhatTheProgramsClosingNotesSay) {
    TempDir dir;
    const std::string whole = dir.file("five.yuv");
    writeYuv(whole, W, H, numberedFrames(W, H, 5));
    const std::string cut = dir.file("cut.yuv");
    {
        std::string bytes = readFile(whole);
        bytes.resize(static_cast<size_t>(W * H * 3 / 2) * 3 + 1000);  // three frames and 1000 luma bytes
        std::ofstream(cut, std::ios::binary) << bytes;
    }
    const int64_t frameSize = W * H * 3 / 2;
    struct Case {
        const char* name;
        std::string path;
        int64_t frames;
        bool stopByCallback;
        lumaqc_run_details expected;
        const char* programNote;  // what the program prints on standard error for the same run
    };
    const std::vector<Case> cases = {
        {"all of a file", whole, -1, false, {LUMAQC_END_COMPLETE, 0, 5, 5, 5 * frameSize, 0, 0, 0}, ""},
        {"more than it holds", whole, 7, false, {LUMAQC_END_END_OF_INPUT, 5, 5, 7, 5 * frameSize, 0, 0, 0},
         "lumaqc: the input ended after frame 4; analysis stops here\n"},
        {"a frame cut short", cut, 5, false, {LUMAQC_END_INCOMPLETE, 3, 3, 5, 3 * frameSize + 1000, 1000, 0, 0},
         "lumaqc: frame 3 is incomplete (1000 of 3072 luma bytes read); analysis stops here\n"},
        {"stopped by the callback", whole, -1, true, {LUMAQC_END_OUTPUT_CLOSED, 0, 2, 5, 5 * frameSize, 0, 0, 0},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumaqc_settings s = rawSettings(c.frames);
        lumaqc_analyser* a = nullptr;
        ASSERT_EQ(lumaqc_analyser_open(c.path.c_str(), &s, &a), LUMAQC_OK) << lumaqc_error_message(a);
        lumaqc_run_details d{};
        EXPECT_EQ(lumaqc_run_details_get(a, &d, sizeof d), LUMAQC_ERROR_STATE);  // not before the run
        int rows = 0;
        if (c.stopByCallback) {
            ASSERT_EQ(lumaqc_set_callback(a, stopAfterTwoRows, &rows), LUMAQC_OK);
        }
        lumaqc_run(a);
        const char* notes = nullptr;
        ASSERT_EQ(lumaqc_notes(a, &notes), LUMAQC_OK);
        const std::string libraryNotes = notes;
        ASSERT_EQ(lumaqc_run_details_get(a, &d, sizeof d), LUMAQC_OK);
        const lumaqc_run_details& e = c.expected;
        EXPECT_EQ(d.end, e.end);
        EXPECT_EQ(d.failed_frame, e.failed_frame);
        EXPECT_EQ(d.frames, e.frames);
        EXPECT_EQ(d.expected, e.expected);
        EXPECT_EQ(d.input_bytes, e.input_bytes);
        EXPECT_EQ(d.frame_bytes_read, e.frame_bytes_read);
        EXPECT_EQ(d.read_error, e.read_error);
        EXPECT_EQ(d.decode_status, e.decode_status);
        // A caller that knows an older, shorter struct gets only what it has room for.
        lumaqc_run_details part{};
        part.frames = -7;
        ASSERT_EQ(lumaqc_run_details_get(a, &part, offsetof(lumaqc_run_details, frames)), LUMAQC_OK);
        EXPECT_EQ(part.end, e.end);
        EXPECT_EQ(part.frames, -7);
        lumaqc_analyser_free(a);

        if (c.programNote != nullptr) {
            std::vector<std::string> args = {"-q", "--no-log", c.path, std::to_string(W), std::to_string(H)};
            if (c.frames >= 0) {
                args.insert(args.end(), {"25", std::to_string(c.frames)});
            }
            const ProcessResult program = runProcess(LUMAQC_BIN, args, dir.path());
            EXPECT_EQ(program.status, 0);
            EXPECT_EQ(program.err, c.programNote);
            EXPECT_EQ(printed(libraryNotes), program.err);
        }
    }
}

// A pushed run tells a stop its callback asked for from a cancel, as a pulled one does.
TEST(ApiRun, PushedRunsTellACallbackStopFromACancel) {
    const std::vector<std::vector<uint8_t>> frames = numberedFrames(W, H, 6);
    for (const bool byCallback : {true, false}) {
        SCOPED_TRACE(byCallback ? "callback" : "cancel");
        lumaqc_settings s = rawSettings();
        lumaqc_analyser* a = nullptr;
        ASSERT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_OK);
        int rows = 0;
        if (byCallback) {
            ASSERT_EQ(lumaqc_set_callback(a, stopAfterTwoRows, &rows), LUMAQC_OK);
        }
        for (size_t i = 0; i < frames.size(); i++) {
            if (!byCallback && i == 3) {
                lumaqc_cancel(a);
            }
            if (lumaqc_push(a, frames[i].data(), frames[i].size(), W, 8) != LUMAQC_OK) {
                break;
            }
        }
        EXPECT_EQ(lumaqc_finish(a), LUMAQC_ERROR_CANCELLED);
        lumaqc_run_details d{};
        ASSERT_EQ(lumaqc_run_details_get(a, &d, sizeof d), LUMAQC_OK);
        EXPECT_EQ(d.end, byCallback ? LUMAQC_END_OUTPUT_CLOSED : LUMAQC_END_INTERRUPTED);
        EXPECT_EQ(d.expected, -1);
        lumaqc_analyser_free(a);
    }
}

// A compressed video cut short: its decode status is the program's exit status for it, and its notes
// are the program's.
TEST(ApiRun, ACutCompressedVideosDecodeStatusIsTheProgramsExitStatus) {
    TempDir dir;
    const std::string whole = dir.file("whole.mp4");
    encodeClip(whole, 160, 96, 20, {"-c:v", "libx264", "-g", "5", "-movflags", "+faststart"});
    const std::string data = readFile(whole);
    const std::string path = dir.file("cut.mp4");
    std::ofstream(path, std::ios::binary) << data.substr(0, data.size() * 6 / 10);
    lumaqc_settings s = compressedSettings();
    lumaqc_analyser* a = nullptr;
    ASSERT_EQ(lumaqc_analyser_open(path.c_str(), &s, &a), LUMAQC_OK) << lumaqc_error_message(a);
    lumaqc_run(a);
    lumaqc_run_details d{};
    ASSERT_EQ(lumaqc_run_details_get(a, &d, sizeof d), LUMAQC_OK);
    const char* notes = nullptr;
    ASSERT_EQ(lumaqc_notes(a, &notes), LUMAQC_OK);
    const std::string libraryNotes = notes;
    lumaqc_analyser_free(a);
    const ProcessResult program = runProcess(LUMAQC_BIN, {"-q", "--no-log", path}, dir.path());
    EXPECT_EQ(program.status, 2);
    EXPECT_EQ(d.decode_status, program.status);
    EXPECT_GT(d.frames, 5);
    EXPECT_LT(d.frames, 20);
    EXPECT_EQ(printed(libraryNotes), program.err);
}

// Without the extra measures the columns and their statistics stay, the measures are NaN and no event
// is found.
TEST(ApiRun, ExtraMeasuresOffKeepTheColumnsAndDropTheEvents) {
    TempDir dir;
    const std::string path = dir.file("black.yuv");
    std::vector<std::vector<uint8_t>> frames = numberedFrames(W, H, 6);
    for (int i = 0; i < 8; i++) {
        frames.emplace_back(static_cast<size_t>(W * H), 0);  // a blackout
    }
    writeYuv(path, W, H, frames);
    struct Run {
        std::vector<lumaqc_row> rows;
        std::vector<double> measures;
        int events = 0;
        nlohmann::json summary;
    };
    auto run = [&](bool extras) {
        lumaqc_settings s = rawSettings();
        lumaqc_analyser* a = nullptr;
        Run r;
        EXPECT_EQ(lumaqc_analyser_open(path.c_str(), &s, &a), LUMAQC_OK);
        EXPECT_EQ(lumaqc_set_extra_measures(a, extras ? 1 : 0), LUMAQC_OK);
        // An option set afterwards keeps the switch.
        EXPECT_EQ(lumaqc_set_option(a, "event-frames", "2"), LUMAQC_OK);
        EXPECT_EQ(lumaqc_run(a), LUMAQC_OK);
        EXPECT_EQ(lumaqc_set_extra_measures(a, 1), LUMAQC_ERROR_STATE);
        lumaqc_item item{};
        int got = 0;
        while (lumaqc_poll(a, &item, &got) == LUMAQC_OK && got != 0) {
            if (item.kind == LUMAQC_ITEM_ROW) {
                r.rows.push_back(item.row);
                double v = 0.0;
                EXPECT_EQ(lumaqc_item_measure(a, LUMAQC_MEASURE_MEAN_LUMA, &v), LUMAQC_OK);
                r.measures.push_back(v);
            } else {
                r.events++;
            }
        }
        r.summary = nlohmann::json::parse(summaryOf(a));
        lumaqc_analyser_free(a);
        return r;
    };
    const Run on = run(true);
    const Run off = run(false);
    ASSERT_EQ(on.rows.size(), frames.size());
    ASSERT_EQ(off.rows.size(), frames.size());
    for (size_t i = 0; i < on.rows.size(); i++) {
        for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
            EXPECT_EQ(std::memcmp(&on.rows[i].value[c], &off.rows[i].value[c], sizeof(double)), 0) << i << " " << c;
        }
        EXPECT_FALSE(std::isnan(on.measures[i]));
        EXPECT_TRUE(std::isnan(off.measures[i]));
    }
    EXPECT_GT(on.events, 0);
    EXPECT_FALSE(on.summary["events"].empty());
    EXPECT_EQ(off.events, 0);
    EXPECT_TRUE(off.summary["events"].empty());
    EXPECT_EQ(on.summary["indicators"], off.summary["indicators"]);
}

}  // namespace
