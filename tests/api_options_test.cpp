// The C interface beyond rows and events: settings by the program's option names, a row's extra
// measures and an event's confidence, and the notes on the input, each against what the program
// writes for the same input and options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumaqc/lumaqc.h"
#include "support/cli.h"
#include "support/frames.h"

namespace {

// Two of the tests run an input twice, once through an analyser in this process and once through
// LUMAQC_BIN as a child process, and compare what comes out. On the library side the callbacks
// gather results in a struct passed as their user pointer: collect fills a Seen, while countRow
// and takeNote share one Notes. programLines brings the child's JSON Lines into the shape collect
// builds, so that both sides compare as JSON. The other two tests start no child: they set options
// on analysers and on separate option sets, then check statuses, messages and legends.
constexpr int W = 272;
// A raw .yuv file has no header to tell its size, so W and H must reach the frame generator, the
// settings and the program's arguments alike.
constexpr int H = 256;

using Options = std::vector<std::pair<std::string, std::string>>;

// Moving noise, frozen frames, blurred-flat frames and black frames: freeze, blackout and threshold
// events whose options matter.
std::vector<std::vector<uint8_t>> makeClip() {
    std::vector<std::vector<uint8_t>> clip;
    // The fixed seed makes the noise, and so the clip, the same on each run.
    std::mt19937 rng(11);
    std::vector<uint8_t> frozen;
    for (int f = 0; f < 24; f++) {
        std::vector<uint8_t> luma(static_cast<size_t>(W) * H);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                // Frames 0 to 12 hold a pattern shifted by 13 levels a frame, 13 to 17 flat bands
                // 64 pixels wide (100 at the left, 132 from x = 256), and 18 to 23 plain black.
                // The remainder by 200 keeps the moving part at 199 or less, so with grain of at
                // most 10 the sum is at most 209 and fits a byte.
                const int base = f >= 18 ? 0 : f >= 13 ? 100 + (x / 64) * 8 : (x * 3 + y * 2 + f * 13 + ((x / 8 + y / 8) % 2) * 60) % 200;
                const int grain = f >= 13 ? 0 : static_cast<int>(rng() % 11);
                luma[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(base + grain);
            }
        }
        // The copy has to be taken before luma is moved into the clip below.
        if (f == 6) {
            frozen = luma;
        }
        // Frames 7 to 10 are replaced by copies of frame 6, which gives five identical frames, 6
        // to 10, grain included. Frames 11 and 12 move again before the flat part begins.
        clip.push_back(f > 6 && f < 11 ? frozen : std::move(luma));
    }
    return clip;
}

// What the callback sees: the JSON Lines the program would write for each item, built from the item
// and the accessors.
struct Seen {
    // The accessors take the analyser, not the item, so the callback needs the handle here. The
    // opening writes it straight into this field, before the run makes its first call.
    lumaqc_analyser* analyser = nullptr;
    std::vector<nlohmann::json> rows;
    std::vector<nlohmann::json> events;
    size_t rowsAtLastEvent = 0;
    bool accessorsRefused = true;  // each accessor refuses the other kind of item
};

// Called by the library during lumaqc_run, once per item. The accessors answer for the item being
// handed out, so the measures and the confidence are read here and copied into JSON. Returning 0
// lets the run go on.
int collect(const lumaqc_item* item, void* user) {
    Seen& seen = *static_cast<Seen*>(user);
    double value = 0.0;
    if (item->kind == LUMAQC_ITEM_ROW) {
        nlohmann::json row = {{"frame", item->row.frame}};
        // The names end with a null pointer, so a measure added to the library is compared without
        // a change here.
        for (int m = 0; lumaqc_measure_name(m) != nullptr; m++) {
            EXPECT_EQ(lumaqc_item_measure(seen.analyser, m, &value), LUMAQC_OK);
            // JSON Lines writes NaN as null.
            row[lumaqc_measure_name(m)] = std::isnan(value) ? nlohmann::json(nullptr) : nlohmann::json(value);
        }
        // The flag is joined with its old value, so one accessor that answers when it should
        // refuse leaves it false for the rest of the run. LUMAQC_MEASURE_COUNT is the first index
        // past the last measure.
        seen.accessorsRefused = seen.accessorsRefused &&
                                lumaqc_item_confidence(seen.analyser, &value) == LUMAQC_ERROR_STATE &&
                                lumaqc_item_measure(seen.analyser, LUMAQC_MEASURE_COUNT, &value) == LUMAQC_ERROR_ARGUMENT;
        seen.rows.push_back(row);
    } else {
        EXPECT_EQ(lumaqc_item_confidence(seen.analyser, &value), LUMAQC_OK);
        // The confidence has to be stored before the next statement, which passes the same
        // variable to a call expected to fail.
        seen.events.push_back({{"state", item->kind == LUMAQC_ITEM_EVENT ? "closed" : "open"},
                               {"detector", item->event.detector},
                               {"first_frame", item->event.first_frame},
                               {"last_frame", item->event.last_frame},
                               {"confidence", value}});
        seen.accessorsRefused = seen.accessorsRefused &&
                                lumaqc_item_measure(seen.analyser, 0, &value) == LUMAQC_ERROR_STATE;
        seen.rowsAtLastEvent = seen.rows.size();
    }
    return 0;
}

// The program's JSON Lines for the clip under `options`: rows and events cut to the members the
// callback builds, and the summary line as written.
struct ProgramLines {
    std::vector<nlohmann::json> rows;
    std::vector<nlohmann::json> events;
    std::string summary;
};

// Runs the program on the file with its JSON Lines sent to standard output, and sorts the lines by
// their type; lines of other types are passed over.
ProgramLines programLines(const TempDir& dir, const std::string& path, const Options& options) {
    std::vector<std::string> args = {"--quiet", "--no-log", "--jsonl", "-", path, std::to_string(W), std::to_string(H)};
    // The library takes an option's name bare, the program with two dashes before it, so one list
    // serves both sides.
    for (const auto& [name, value] : options) {
        args.push_back("--" + name);
        args.push_back(value);
    }
    const ProcessResult r = runProcess(LUMAQC_BIN, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    ProgramLines out;
    for (const std::string& line : lines(r.out)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "frame") {
            nlohmann::json row = {{"frame", j["frame"]}};
            for (int m = 0; lumaqc_measure_name(m) != nullptr; m++) {
                // j is const, so looking up a name cannot add it: each measure the library names
                // has to be a member of the frame line.
                row[lumaqc_measure_name(m)] = j[lumaqc_measure_name(m)];
            }
            out.rows.push_back(row);
        } else if (j["type"] == "event") {
            out.events.push_back({{"state", j["state"]},
                                  {"detector", j["detector"]},
                                  {"first_frame", j["first_frame"]},
                                  {"last_frame", j["last_frame"]},
                                  {"confidence", j["confidence"]}});
        } else if (j["type"] == "summary") {
            // The summary is kept as text, not parsed, so the comparison also covers the order of
            // its members and the way its numbers are written.
            out.summary = line;
        }
    }
    return out;
}

TEST(ApiOptions, OptionsByNameMeasuresAndConfidencesAreThoseOfTheProgram) {
    TempDir dir;
    const std::string path = dir.file("clip.yuv");
    writeYuv(path, W, H, makeClip());
    // The first case leaves the defaults alone. The others mix switching a rule off, whole numbers
    // and decimals, so that each kind of value passes through both ways of setting it.
    const std::vector<Options> cases = {
        {},
        {{"freeze-tolerance", "off"}, {"baseline-frames", "0"}},
        {{"event-gap", "0"}, {"event-frames", "1"}, {"blur-above", "1"}, {"baseline-margin", "2.5"}},
        {{"freeze-frames", "3"}, {"flicker-mean-swing", "off"}, {"freeze-ratio", "0.5"}},
    };
    std::set<std::string> summaries;
    for (const Options& options : cases) {
        SCOPED_TRACE(options.empty() ? "defaults" : options.front().first);
        lumaqc_settings s;
        lumaqc_settings_init(&s);
        s.width = W;
        s.height = H;
        // The program is given no thread count, so the equality below also requires that results
        // do not depend on the one set here.
        s.threads = 2;
        Seen seen;
        ASSERT_EQ(lumaqc_analyser_open(path.c_str(), &s, &seen.analyser), LUMAQC_OK);
        double unused = 0.0;
        EXPECT_EQ(lumaqc_item_measure(seen.analyser, 0, &unused), LUMAQC_ERROR_STATE);  // nothing handed out yet
        // Options are set between the opening and the run; once frames are being analysed they are
        // refused.
        for (const auto& [name, value] : options) {
            ASSERT_EQ(lumaqc_set_option(seen.analyser, name.c_str(), value.c_str()), LUMAQC_OK)
                << lumaqc_error_message(seen.analyser);
        }
        ASSERT_EQ(lumaqc_set_callback(seen.analyser, collect, &seen), LUMAQC_OK);
        ASSERT_EQ(lumaqc_run(seen.analyser), LUMAQC_OK) << lumaqc_error_message(seen.analyser);
        const char* json = nullptr;
        ASSERT_EQ(lumaqc_summary_json(seen.analyser, &json), LUMAQC_OK);
        // Copied because the text is compared after the analyser has been freed.
        const std::string summary = json;
        lumaqc_analyser_free(seen.analyser);

        const ProgramLines program = programLines(dir, path, options);
        EXPECT_EQ(summary, program.summary);
        EXPECT_EQ(nlohmann::json(seen.rows), nlohmann::json(program.rows));
        EXPECT_EQ(nlohmann::json(seen.events), nlohmann::json(program.events));
        // Without this, two empty lists would compare equal and the check of events would prove
        // nothing.
        EXPECT_FALSE(seen.events.empty());
        EXPECT_TRUE(seen.accessorsRefused);
        // If a case had no effect on either side, its summary would equal that of the defaults and
        // the set would hold 3 texts instead of 4. The comparison with the program alone would not
        // show that.
        summaries.insert(summary);
    }
    // Every set of options changes the events, so none of them went unapplied.
    EXPECT_EQ(summaries.size(), cases.size());
}

// The legend of a set of event options: "name: rule" per detector switched on.
std::vector<std::string> legend(const lumaqc_event_options* set) {
    std::vector<std::string> out;
    lumaqc_detector_info d{};
    // The index runs from 0 until the call refuses it, so the legend's length is the number of
    // detectors switched on.
    for (int i = 0; lumaqc_event_options_detector(set, i, &d, sizeof d) == LUMAQC_OK; i++) {
        out.push_back(std::string(d.name) + ": " + d.rule);
    }
    return out;
}

// Every option the library lists is taken by its name, by an analyser and by a set apart from one;
// a set's legend follows what it switches on and off.
TEST(ApiOptions, ListedOptionsAreTakenAndTheLegendFollowsThem) {
    // Keeps the loop below from passing without having tried an option.
    ASSERT_GT(lumaqc_event_option_count(), 0);
    lumaqc_settings s;
    lumaqc_settings_init(&s);
    s.width = 64;
    s.height = 48;
    std::set<std::string> names;
    for (int i = 0; i < lumaqc_event_option_count(); i++) {
        lumaqc_option_info info{};
        ASSERT_EQ(lumaqc_event_option_describe(i, &info, sizeof info), LUMAQC_OK);
        SCOPED_TRACE(info.name);
        // insert reports false for a name already present, so two options may not share one.
        EXPECT_TRUE(names.insert(info.name).second);
        EXPECT_NE(std::string(info.help).find("default"), std::string::npos);
        // Options whose value is shown as N get 5, the rest 1. A new option has to accept the
        // value this choice gives it, or the test fails.
        const char* value = std::string(info.value_name) == "N" ? "5" : "1";
        lumaqc_analyser* a = nullptr;
        // Each option gets a new analyser and a new set, so none is judged in the light of an
        // earlier one.
        ASSERT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_OK);
        EXPECT_EQ(lumaqc_set_option(a, info.name, value), LUMAQC_OK);
        lumaqc_analyser_free(a);
        lumaqc_event_options* set = nullptr;
        ASSERT_EQ(lumaqc_event_options_create(&set), LUMAQC_OK);
        EXPECT_EQ(lumaqc_event_options_set(set, info.name, value), LUMAQC_OK);
        EXPECT_STREQ(lumaqc_event_options_error(set), "");
        lumaqc_event_options_free(set);
    }
    lumaqc_option_info none{};
    // Valid indices run from 0 to the count less one; the count itself and -1 are both refused.
    EXPECT_EQ(lumaqc_event_option_describe(lumaqc_event_option_count(), &none, sizeof none), LUMAQC_ERROR_ARGUMENT);
    EXPECT_EQ(lumaqc_event_option_describe(-1, &none, sizeof none), LUMAQC_ERROR_ARGUMENT);

    lumaqc_event_options* set = nullptr;
    ASSERT_EQ(lumaqc_event_options_create(&set), LUMAQC_OK);
    const std::vector<std::string> defaults = legend(set);
    ASSERT_FALSE(defaults.empty());
    // rfind with position 0 looks for the text only at the very start, so this is a test of the
    // prefix.
    EXPECT_EQ(defaults.front().rfind("blackout: Blackout column is 1, or ", 0), 0u) << defaults.front();
    // The colon and space are part of the match, so a detector whose name merely begins with the
    // one asked for does not count.
    const auto hasDetector = [](const std::vector<std::string>& l, const std::string& name) {
        for (const std::string& line : l) {
            if (line.rfind(name + ": ", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(hasDetector(defaults, "blur"));
    EXPECT_FALSE(hasDetector(defaults, "slice"));  // off by default
    // One detector is switched off and another on by its threshold, so the legend is seen to
    // shrink and to grow.
    ASSERT_EQ(lumaqc_event_options_set(set, "blur-above", "off"), LUMAQC_OK);
    ASSERT_EQ(lumaqc_event_options_set(set, "slice-above", "40"), LUMAQC_OK);
    const std::vector<std::string> changed = legend(set);
    EXPECT_FALSE(hasDetector(changed, "blur"));
    EXPECT_TRUE(hasDetector(changed, "slice"));
    lumaqc_detector_info d{};
    for (int i = 0; lumaqc_event_options_detector(set, i, &d, sizeof d) == LUMAQC_OK; i++) {
        EXPECT_STREQ(d.colour, lumaqc_detector_colour(d.name)) << d.name;
        EXPECT_STRNE(d.colour, "#808080") << d.name;  // every detector of the legend has its own
    }
    EXPECT_STREQ(lumaqc_detector_colour("blackout"), "#202020");
    // A name that is no detector of the legend, and a null one, get the grey that the loop above
    // rules out for listed detectors.
    EXPECT_STREQ(lumaqc_detector_colour("signal_lost"), "#808080");
    EXPECT_STREQ(lumaqc_detector_colour(nullptr), "#808080");
    // The legend has one line per detector, so its size is the first index out of range.
    EXPECT_EQ(lumaqc_event_options_detector(set, static_cast<int>(changed.size()), &d, sizeof d), LUMAQC_ERROR_ARGUMENT);
    EXPECT_EQ(lumaqc_event_options_detector(nullptr, 0, &d, sizeof d), LUMAQC_ERROR_ARGUMENT);
    EXPECT_EQ(lumaqc_event_options_set(nullptr, "blur-above", "1"), LUMAQC_ERROR_ARGUMENT);
    EXPECT_EQ(lumaqc_event_options_create(nullptr), LUMAQC_ERROR_ARGUMENT);
    lumaqc_event_options_free(set);
    EXPECT_EQ(lumaqc_event_options_free(nullptr), LUMAQC_OK);
}

TEST(ApiOptions, RefusedOptionsChangeNothingAndLateOnesAreOutOfOrder) {
    lumaqc_settings s;
    lumaqc_settings_init(&s);
    s.width = 64;
    s.height = 48;
    lumaqc_analyser* a = nullptr;
    ASSERT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_OK);
    lumaqc_event_options* set = nullptr;
    // Never given an option: it is the reference the refused set is compared with at the end.
    lumaqc_event_options* fresh = nullptr;
    ASSERT_EQ(lumaqc_event_options_create(&set), LUMAQC_OK);
    ASSERT_EQ(lumaqc_event_options_create(&fresh), LUMAQC_OK);
    struct Case {
        const char* name;
        const char* value;
        const char* message;
    };
    // The cases are a number below the range, text that is no number, an option of the program
    // that is not an event setting, a name with its dashes left on, and a null value. The messages
    // are compared to the letter, so rewording one in the library means changing it here.
    for (const Case& c : {Case{"event-gap", "-1", "invalid --event-gap '-1': expected a whole number from 0 to 3600000"},
                          Case{"blur-above", "x", "invalid --blur-above 'x': expected a decimal number or 'off'"},
                          Case{"threads", "2", "unknown option 'threads'"},  // not an event setting
                          Case{"--event-gap", "2", "unknown option '--event-gap'"},
                          Case{"event-gap", nullptr, "the option's name and value must not be NULL"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lumaqc_set_option(a, c.name, c.value), LUMAQC_ERROR_ARGUMENT);
        EXPECT_STREQ(lumaqc_error_message(a), c.message);
        // A set of options apart from an analyser refuses them alike.
        EXPECT_EQ(lumaqc_event_options_set(set, c.name, c.value), LUMAQC_ERROR_ARGUMENT);
        EXPECT_STREQ(lumaqc_event_options_error(set), c.message);
    }
    EXPECT_EQ(legend(set), legend(fresh));  // nothing refused changed the set
    EXPECT_EQ(lumaqc_set_option(nullptr, "event-gap", "1"), LUMAQC_ERROR_ARGUMENT);
    const std::vector<uint8_t> plane(64 * 48, 0);
    // The first frame pushed starts the run. From then on even a valid option is refused, with the
    // state error and not the argument error.
    ASSERT_EQ(lumaqc_push(a, plane.data(), plane.size(), 64, 8), LUMAQC_OK);
    EXPECT_EQ(lumaqc_set_option(a, "event-gap", "1"), LUMAQC_ERROR_STATE);
    ASSERT_EQ(lumaqc_finish(a), LUMAQC_OK);
    lumaqc_analyser_free(a);
    lumaqc_event_options_free(set);
    lumaqc_event_options_free(fresh);

    s.width = 0;  // refused: the handle is failed, and so is every option on it
    // A refused creation still hands back a handle: the next call answers with the state error,
    // where a null analyser gives the argument error. That handle has to be freed as well.
    ASSERT_EQ(lumaqc_analyser_create(&s, &a), LUMAQC_ERROR_ARGUMENT);
    EXPECT_EQ(lumaqc_set_option(a, "event-gap", "1"), LUMAQC_ERROR_STATE);
    lumaqc_analyser_free(a);
}

// Shared by both callbacks of one analyser: countRow raises rows, and takeNote records its value
// beside each line, so lines and rowsBefore stay the same length.
struct Notes {
    std::vector<std::string> lines;
    std::vector<size_t> rowsBefore;
    size_t rows = 0;
};

int countRow(const lumaqc_item* item, void* user) {
    static_cast<Notes*>(user)->rows += item->kind == LUMAQC_ITEM_ROW ? 1 : 0;
    return 0;
}

void takeNote(const char* line, void* user) {
    Notes& notes = *static_cast<Notes*>(user);
    notes.lines.emplace_back(line);
    notes.rowsBefore.push_back(notes.rows);
}

// The notes of the opening wait for the note callback; those of the ending come after the last row.
// Each is a line the program prints on standard error.
TEST(ApiOptions, NotesAreThoseTheProgramPrintsInTheirOrder) {
    TempDir dir;
    std::string y4m = "YUV4MPEG2 W64 H48 F5000:1 Ip A1:1 C420jpeg\n";
    for (int i = 0; i < 6; i++) {
        // One 4:2:0 frame of 64x48: 3072 luma bytes of a single level, then 1536 chroma bytes for
        // two planes of 32x24. The levels rise by 40 from 0 to 200.
        y4m += "FRAME\n" + std::string(3072, static_cast<char>(i * 40)) + std::string(1536, '\x80');
    }
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is opened.
    std::ofstream(dir.file("rate.y4m"), std::ios::binary) << y4m;
    writeYuv(dir.file("short.yuv"), 64, 48, numberedFrames(64, 48, 3));  // 5 frames are asked of it
    struct Case {
        std::string file;
        // 0 marks a file whose header gives the size; height and frame count are then left open
        // too, and the program gets no size arguments.
        int width;
        std::vector<size_t> rowsBefore;  // rows delivered before each note
    };
    // The note on the rate comes from the opening, before a row is out. The one on the short file
    // comes after its 3 rows, when a fourth frame cannot be read.
    for (const Case& c : {Case{"rate.y4m", 0, {0}}, Case{"short.yuv", 64, {3}}}) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        lumaqc_settings s;
        lumaqc_settings_init(&s);
        s.width = c.width;
        s.height = c.width == 0 ? 0 : 48;
        s.frames = c.width == 0 ? -1 : 5;
        lumaqc_analyser* a = nullptr;
        ASSERT_EQ(lumaqc_analyser_open(path.c_str(), &s, &a), LUMAQC_OK) << lumaqc_error_message(a);
        Notes notes;
        ASSERT_EQ(lumaqc_set_callback(a, countRow, &notes), LUMAQC_OK);
        // Set after the opening, yet the note made during the opening must still arrive, with the
        // row count at 0.
        ASSERT_EQ(lumaqc_set_note_callback(a, takeNote, &notes), LUMAQC_OK);
        ASSERT_EQ(lumaqc_run(a), LUMAQC_OK) << lumaqc_error_message(a);
        lumaqc_analyser_free(a);

        std::vector<std::string> args = {"-q", "--no-log", path};
        if (c.width != 0) {
            args.insert(args.end(), {"64", "48", "25", "5"});
        }
        const ProcessResult program = runProcess(LUMAQC_BIN, args, dir.path());
        EXPECT_EQ(program.status, 0);
        // The library hands out bare lines and the program adds its name and a line break. Joined
        // into one text, they check the order and number of the notes as well as the wording.
        std::string printed;
        for (const std::string& line : notes.lines) {
            printed += "lumaqc: " + line + "\n";
        }
        EXPECT_EQ(printed, program.err);
        EXPECT_EQ(notes.rowsBefore, c.rowsBefore);
    }
}

}  // namespace
