/*
 * Joins two literal arrays and the library's list of event options into one table, which serves
 * both the parsing of the command line and the help text. parseOptions walks the words once, sends
 * option words through the table to store(), and keeps the others as positional text.
 * parseArguments then converts that text, and applyFrameOptions lays --fps, --start and --frames
 * over the same Arguments, so for a raw file it has to run second. Errors travel back as strings,
 * empty for success; only rejectArgument prints one and exits.
 */
#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "app/optionValues.h"
#include "app/outputReopen.h"
#include "lumaqc/lumaqc.h"
#include "text/numbers.h"

// The set is shared, not cloned, when an Options is copied: an event option stored through one
// copy shows in the others, and the last owner frees the set with the library's own function.
std::shared_ptr<lumaqc_event_options> newEventOptions() {
    lumaqc_event_options* set = nullptr;
    if (lumaqc_event_options_create(&set) != LUMAQC_OK) {
        throw std::bad_alloc();
    }
    // Should allocating the reference count fail, shared_ptr calls the deleter on the set before
    // it throws, so the set is not leaked.
    return {set, lumaqc_event_options_free};
}

// Used as a printf format with the program name as its single argument: a literal percent sign
// added here must be doubled, and another conversion would need another argument in
// rejectArgument.
const char* const USAGE =
    "Usage : %s nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n"
    ", where [***] is optional parameter.\n\n";

namespace {

constexpr int32_t INT32_LIMIT = 2147483647;
// The engine's own limit on worker threads.
constexpr int32_t THREADS_MAX = LUMAQC_THREADS_MAX;

using G = OptionGroup;

// Every option, in the order of the help text within its group: those before the event detectors'
// options, which come from eventOptionTable(), and those after.
const OptionEntry OPTIONS_BEFORE_EVENTS[] = {
    {"fps", 0, "X", G::Input, "frames per second, 0.01 to 1000 (a compressed file: overrides the stream's rate)",
     [](Options& o, const char* v) {
         double fps = 0.0;
         if (!parseDecimal(v, &fps) || !(fps >= LUMAQC_FPS_MIN && fps <= LUMAQC_FPS_MAX)) {
             return "invalid --fps '" + std::string(v) + "': expected a decimal number from 0.01 to 1000";
         }
         o.fps = fps;
         // Spelled std::string() instead of {} because the lambda's return type is deduced, and
         // every return in it has to give the same type.
         return std::string();
     }},
    {"start", 0, "N", G::Input, "index of the first frame analysed, like startFrame",
     [](Options& o, const char* v) { return setFrameCount(o.start, "start", v); }},
    {"frames", 0, "N", G::Input, "frames to analyse, like NumberOfFrames",
     [](Options& o, const char* v) { return setFrameCount(o.frames, "frames", v); }},
    {"log", 0, "FILE", G::Outputs, "write the tab-separated log to FILE (default: metricsResultsCSV.csv)",
     [](Options& o, const char* v) {
         // --log and --no-log each undo the other, so the last one given wins: '--no-log --log
         // a.csv' ends with a log in a.csv, and the reverse order ends with none.
         o.logPath = v;
         o.noLog = false;
         return std::string();
     }},
    {"no-log", 0, nullptr, G::Outputs, "write no log",
     [](Options& o, const char*) {
         o.noLog = true;
         o.logPath.reset();
         return std::string();
     }},
    {"jsonl", 0, "FILE", G::Outputs, "also write JSON Lines to FILE ('-': standard output, with --quiet)",
     [](Options& o, const char* v) {
         o.jsonlPath = v;
         return std::string();
     }},
    {"report", 0, "FILE", G::Outputs, "write a self-contained HTML report (charts, events, guide) to FILE",
     [](Options& o, const char* v) {
         o.reportPath = v;
         return std::string();
     }},
    {"listen", 0, "ADDR:PORT", G::Outputs,
     "serve /metrics (Prometheus), /events and a live page over HTTP during the run; PORT or :PORT listens on "
     "127.0.0.1, [::1]:PORT on IPv6",
     [](Options& o, const char* v) {
         o.listen = v;
         return std::string();
     }},
    {"name", 0, "NAME", G::Outputs, "the channel label of the metrics (default: the input's name without extension)",
     [](Options& o, const char* v) {
         if (*v == '\0') {
             return std::string("invalid --name '': expected a name");
         }
         o.name = v;
         return std::string();
     }},
    {"quiet", 'q', nullptr, G::Outputs, "print nothing on standard output (but JSON Lines with --jsonl -)",
     [](Options& o, const char*) {
         o.quiet = true;
         return std::string();
     }},
    {"progress", 0, nullptr, G::Outputs, "show a progress line on standard error even when it is not a terminal",
     [](Options& o, const char*) {
         o.progress = ProgressMode::On;
         return std::string();
     }},
    {"no-progress", 0, nullptr, G::Outputs, "never show the progress line",
     [](Options& o, const char*) {
         o.progress = ProgressMode::Off;
         return std::string();
     }},
};

// The event options as rows of the program's table, from the library's list.
std::vector<OptionEntry> eventRows() {
    // The rows keep the pointers that the library puts in `info`, not copies of the text, so those
    // strings have to last as long as the table, which lives until the program exits. The null in
    // the last field is what makes store() hand the value to the library.
    std::vector<OptionEntry> rows;
    for (int i = 0; i < lumaqc_event_option_count(); i++) {
        lumaqc_option_info info{};
        lumaqc_event_option_describe(i, &info, sizeof info);
        rows.push_back(OptionEntry{info.name, 0, info.value_name, G::Events, info.help, nullptr});
    }
    return rows;
}

// Stores the option's value: an event option in the library's set, which checks it, and its text
// for the analyser (lumaqc_set_option); any other through its row.
std::string store(const OptionEntry& entry, Options& o, const char* v) {
    // `v` is null for an option without a value, so the functions of such rows must not read it.
    if (entry.apply != nullptr) {
        return entry.apply(o, v);
    }
    if (lumaqc_event_options_set(o.events.get(), entry.longName, v) != LUMAQC_OK) {
        return lumaqc_event_options_error(o.events.get());
    }
    // Recorded only after the library has accepted the value, so this list holds no rejected text.
    // An option given twice leaves two pairs, the later value last, as in the order of the command
    // line.
    o.eventTexts.emplace_back(entry.longName, v);
    return {};
}

// The place of a row here sets only its order within its group: --live stands after the event
// options in the table but is still printed under the Input group. The functions must stay free of
// captures, since `apply` is a plain function pointer.
const OptionEntry OPTIONS_AFTER_EVENTS[] = {
    {"threads", 0, "N", G::Performance,
     "analyse with N worker threads, 0 to 64 (0: one per core this process may use, half of them for compressed input, up to 64); results never depend on it",
     [](Options& o, const char* v) {
         int32_t n = 0;
         // The error text follows THREADS_MAX, but the help line above spells out 64, so a change
         // of the limit has to touch both.
         if (!parseInt32(v, &n) || n < 0 || n > THREADS_MAX) {
             return "invalid --threads '" + std::string(v) + "': expected a whole number from 0 to " +
                    std::to_string(THREADS_MAX);
         }
         o.threads = n;
         return std::string();
     }},
    {"live", 0, "URL", G::Input,
     "watch a network stream as it arrives: udp://, rtp://, srt://, rtmp://, http(s):// (HLS, DASH); '-': a "
     "transport stream on standard input",
     [](Options& o, const char* v) { return setLiveUrl(o, v); }},
    {"loss-after", 0, "S", G::Input, "live: S seconds without packets is a lost signal, 0.1 to 3600 (default 2)",
     [](Options& o, const char* v) { return setLossAfter(o, v); }},
    {"reconnect-limit", 0, "N", G::Input, "live: give up after N failed attempts in a row to reopen (default: never)",
     [](Options& o, const char* v) { return setReconnectLimit(o, v); }},
    {"rotate", 0, "SIZE|AGE", G::Outputs,
     "live: close the log and JSON Lines parts at SIZE (512M, 2G) or AGE (30min, 1h, 1d) and start new ones",
     [](Options& o, const char* v) {
         // The parser receives both fields and tells a size from an age itself, so one option
         // serves the two kinds of limit.
         return parseRotation(v, &o.rotateBytes, &o.rotateSeconds)
                    ? std::string()
                    : "invalid --rotate '" + std::string(v) + "': expected a size (100K, 512M, 2G) or an age (30s, "
                                                              "10min, 1h, 1d)";
     }},
    {"window", 0, "AGE", G::Outputs,
     "live: the report covers the last AGE of the stream (30s, 10min, 1h, 1d; default 1h), written when the watch "
     "ends and refreshed every minute",
     [](Options& o, const char* v) {
         int64_t bytes = 0;
         double seconds = 0.0;
         // This parser is shared with --rotate and takes sizes as well as ages. The check on the
         // seconds turns a size away: 512M is a valid rotation but says nothing about how long a
         // window lasts.
         if (!parseRotation(v, &bytes, &seconds) || seconds <= 0.0) {
             return "invalid --window '" + std::string(v) + "': expected an age (30s, 10min, 1h, 1d)";
         }
         o.windowSeconds = seconds;
         return std::string();
     }},
    {"max-pixels", 0, "N", G::Input, "refuse pictures of more than N pixels, width x height (default 40000000: 8K)",
     [](Options& o, const char* v) {
         int32_t n = 0;
         // Although maxPixels has 64 bits, the value is read as a 32-bit number, so 2147483647 is
         // the largest limit that can be asked for; 0 is refused and does not mean "no limit".
         if (!parseInt32(v, &n) || n < 1) {
             return "invalid --max-pixels '" + std::string(v) + "': expected a whole number from 1 to 2147483647";
         }
         o.maxPixels = n;
         return std::string();
     }},
    {"help", 'h', nullptr, G::Other, "print this help and exit",
     [](Options& o, const char*) {
         // Sets a flag and lets parsing go on, so '--help --bogus' comes back with both help set
         // and an error; which of the two counts is up to the caller.
         o.help = true;
         return std::string();
     }},
    {"version", 0, nullptr, G::Other, "print the version and exit",
     [](Options& o, const char*) {
         o.version = true;
         return std::string();
     }},
    {"columns", 0, nullptr, G::Other, "print the columns (JSON Lines keys, log header names, units) as JSON and exit",
     [](Options& o, const char*) {
         o.columns = true;
         return std::string();
     }},
    {"check", 0, nullptr, G::Other,
     "check the arguments and the input as a run would and exit with its status; analyse and write nothing",
     [](Options& o, const char*) {
         o.check = true;
         return std::string();
     }},
};

// Built on the first call and not changed afterwards, which is what lets findLong and findShort
// return pointers into it and optionTable() a span over it. Adding rows later could move the
// entries and leave those pointers dangling.
const std::vector<OptionEntry>& allOptions() {
    static const std::vector<OptionEntry> table = [] {
        std::vector<OptionEntry> t(std::begin(OPTIONS_BEFORE_EVENTS), std::end(OPTIONS_BEFORE_EVENTS));
        const std::vector<OptionEntry> events = eventRows();
        t.insert(t.end(), events.begin(), events.end());
        t.insert(t.end(), std::begin(OPTIONS_AFTER_EVENTS), std::end(OPTIONS_AFTER_EVENTS));
        return t;
    }();
    return table;
}

// printHelp walks this array and prints the entries of each group in turn, so an OptionGroup
// without a row here would have its options missing from --help although they still parse.
const OptionGroupInfo GROUPS[] = {
    {G::Input, "Input and frames", nullptr},
    {G::Outputs, "Outputs", nullptr},
    {G::Events, "Events (found after the run, for --jsonl and --report)",
     "Every threshold and tolerance X also takes 'off', which turns its detector off."},
    {G::Performance, "Performance", nullptr},
    {G::Other, "Other", nullptr},
};

const NamedText ARGUMENTS[] = {
    {"nameOfTheMovie.yuv", "the video; '-' reads standard input; pipes and FIFOs are read to the end"},
    {"WIDTH HEIGHT", "frame size in pixels (leave them out for a compressed video)"},
    {"FPS", "frames per second, 0.01 to 1000 (default 25)"},
    {"NumberOfFrames", "frames to analyse (default: every whole frame of the input)"},
    {"startFrame", "index of the first frame analysed (default 0)"},
};

// The statuses for signals follow the shell's habit of 128 plus the signal number: SIGHUP is 1,
// giving 129, SIGINT 2 gives 130, SIGPIPE 13 gives 141 and SIGTERM 15 gives 143.
const NamedText EXIT_STATUSES[] = {
    {"0", "done: every requested frame analysed, or the input ended early (standard error says where)"},
    {"1", "an output could not be written (the other outputs are complete)"},
    {"2", "a compressed video was damaged or cut short (every frame that decodes was analysed), or a live "
          "stream was lost and not regained within --reconnect-limit"},
    {"3", "a compressed video changed its frame size (analysis stops there)"},
    {"129", "stopped by SIGHUP"},
    {"130", "stopped by SIGINT (Ctrl-C)"},
    {"141", "standard output was closed by its reader"},
    {"143", "stopped by SIGTERM"},
    {"255", "invalid arguments or options, unusable input, a read error or memory exhausted"},
};

const NamedText ENVIRONMENT[] = {
    {"LUMAQC_DSP", "'c' runs the plain kernels only, 'sse2', 'avx2' and 'avx512' stop at that level (or "
                   "below, where the CPU lacks it); unset or another value: the fastest the CPU has (results "
                   "are the same at every level)"},
};

// printWrapped breaks at spaces only and would count a line break as one more character of a word,
// so a paragraph must not contain any.
const char* const DESCRIPTION[] = {
    "Measures fifteen no-reference quality indicators on the luma plane of every frame of a raw planar "
    "8-bit YUV 4:2:0 video and prints one row per frame; the same table goes to a log.",
    "A file given without WIDTH and HEIGHT is a compressed video (MP4, MKV, MPEG-TS, ...): it is decoded "
    "and its frame size and rate come from the stream.",
};

// Names must match in full: '--thread' does not stand for '--threads'. The first matching row
// wins, so an event option named like an entry of OPTIONS_BEFORE_EVENTS would not be reached.
const OptionEntry* findLong(const std::string& name) {
    for (const OptionEntry& entry : allOptions()) {
        if (name == entry.longName) {
            return &entry;
        }
    }
    return nullptr;
}

const OptionEntry* findShort(char name) {
    for (const OptionEntry& entry : allOptions()) {
        // Rows without a short form hold 0, which must not count as a name.
        if (entry.shortName != 0 && entry.shortName == name) {
            return &entry;
        }
    }
    return nullptr;
}

// "-5", "-0.5": a number, never an option (no option has a digit or a point for its short name).
bool looksNegativeNumber(const std::string& arg) {
    // The cast matters because isdigit is undefined for a negative char, which a byte above 127
    // can be. Only the character after the dash is looked at, so '-5x' passes as well and is left
    // to the conversion of the positional text.
    return arg.size() >= 2 && arg[0] == '-' && (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

// Parses one option word (and the next one when it holds the value); returns the error or "".
std::string parseOptionWord(Options& options, int argc, char** argv, int& i) {
    const std::string arg = argv[i];
    // parseOptions sends only words of two or more characters that start with '-', and handles
    // '--' alone itself, so arg[1] exists here.
    if (arg[1] == '-') {
        // The first '=' splits the word: in '--fps=25' it is at index 5, so the name is the 3
        // characters from index 2, and '--log=a=b' gives the value 'a=b'.
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionEntry* entry = findLong(name);
        if (entry == nullptr) {
            return "unrecognized option '--" + name + "'";
        }
        if (entry->valueName == nullptr) {
            // Even '--quiet=' is refused: the presence of '=' counts, not the length of what
            // follows it.
            if (eq != std::string::npos) {
                return "option '--" + name + "' takes no value";
            }
            return store(*entry, options, nullptr);
        }
        if (eq != std::string::npos) {
            // Points into argv, not into the local copy `arg`, so the value outlives this call.
            // '--log=' passes an empty string on, and it is up to the option's own function to
            // accept it.
            return store(*entry, options, argv[i] + eq + 1);
        }
        if (i + 1 < argc) {
            // The next word is taken whatever it looks like, which is how '--jsonl -' works; it
            // also means that '--log --quiet' names a file '--quiet'. Advancing `i`, a reference
            // to the loop index of parseOptions, keeps the word from being read again as an
            // argument.
            return store(*entry, options, argv[++i]);
        }
        return "option '--" + name + "' requires a value " + entry->valueName;
    }
    // A cluster of short options; one that takes a value takes the rest of the word or the next.
    for (size_t k = 1; k < arg.size(); k++) {
        const OptionEntry* entry = findShort(arg[k]);
        if (entry == nullptr) {
            return std::string("unrecognized option '-") + arg[k] + "'";
        }
        if (entry->valueName == nullptr) {
            // Options are stored as the cluster is read, so in '-qx' quiet is already set when 'x'
            // is refused.
            std::string error = store(*entry, options, nullptr);
            if (!error.empty()) {
                return error;
            }
            continue;
        }
        if (k + 1 < arg.size()) {
            return store(*entry, options, argv[i] + k + 1);
        }
        if (i + 1 < argc) {
            return store(*entry, options, argv[++i]);
        }
        return std::string("option '-") + arg[k] + "' requires a value " + entry->valueName;
    }
    return {};
}

// Prints `text` from column `indent` on, wrapped at 79 columns, the first line starting at `column`.
void printWrapped(const std::string& text, size_t indent, size_t column) {
    constexpr size_t WIDTH = 79;
    size_t at = column;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(pos, end - pos);
        // The 1 is the space before the word: at column 70 a word of 8 characters ends at 79 and
        // stays, one of 9 moves to the next line. The first word of a line is not tested, so a
        // word too long for the width runs over the margin and leaves no empty line before it.
        if (!first && at + 1 + word.size() > WIDTH) {
            std::printf("\n%*s", static_cast<int>(indent), "");
            at = indent;
            // Keeps the space between words from being printed at the start of the new line, which
            // would shift it one column past the indent.
            first = true;
        }
        if (!first) {
            std::putchar(' ');
            at++;
        }
        // Written with fputs, not as a format, so a percent sign in a help text needs no doubling.
        std::fputs(word.c_str(), stdout);
        at += word.size();
        first = false;
        // Steps over the space; after the last word this is one past the end of the text, which
        // ends the loop.
        pos = end + 1;
    }
    std::putchar('\n');
}

std::string optionNames(const OptionEntry& entry) {
    // The four blanks take the place of '-q, ', so the long names line up whether or not an option
    // has a short one.
    std::string names = entry.shortName != 0 ? std::string("-") + entry.shortName + ", " : "    ";
    names += std::string("--") + entry.longName;
    if (entry.valueName != nullptr) {
        names += std::string(" ") + entry.valueName;
    }
    return names;
}

// Prints "  NAME  TEXT" lines with every TEXT starting in one column.
void printNamedList(std::span<const std::string> names, std::span<const char* const> texts) {
    size_t width = 0;
    for (const std::string& n : names) {
        width = std::max(width, n.size());
    }
    for (size_t k = 0; k < names.size(); k++) {
        std::printf("  %-*s  ", static_cast<int>(width), names[k].c_str());
        // The 4 is the two blanks before the name and the two after it. The longest name in
        // ARGUMENTS has 18 characters, so its texts start, and continue after a wrap, at column
        // 22.
        printWrapped(texts[k], width + 4, width + 4);
    }
}

void printNamedTexts(std::span<const NamedText> list) {
    std::vector<std::string> names;
    std::vector<const char*> texts;
    for (const NamedText& t : list) {
        names.emplace_back(t.name);
        texts.push_back(t.text);
    }
    printNamedList(names, texts);
}

}  // namespace

// These views point at static storage, so a caller may keep them for the rest of the run.
std::span<const OptionEntry> optionTable() { return allOptions(); }
std::span<const OptionGroupInfo> optionGroups() { return GROUPS; }
std::span<const NamedText> positionalArguments() { return ARGUMENTS; }
std::span<const NamedText> exitStatuses() { return EXIT_STATUSES; }
std::span<const NamedText> environmentVariables() { return ENVIRONMENT; }
std::span<const char* const> programDescription() { return DESCRIPTION; }

[[noreturn]] void rejectArgument(const char* program, const std::string& message) {
    // The message quotes words from the command line, so it goes through %s: used as the format
    // itself, a percent sign typed by the user would be taken for a conversion.
    std::fprintf(stderr, "lumaqc: %s\n", message.c_str());
    std::fprintf(stderr, USAGE, program);
    // Only the low eight bits of the status reach the parent process, so -1 is seen as 255.
    std::exit(-1);
}

ParsedOptions parseOptions(int argc, char** argv) {
    ParsedOptions result;
    // A reference into the result, so after an error the caller also gets whatever was stored
    // before the bad word.
    Options& options = result.options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (i++; i < argc; i++) {
                options.positional.emplace_back(argv[i]);
            }
            break;
        }
        // The size test sends '-' and an empty word to the arguments. A negative number counts as
        // one only after the first argument: in 'movie.yuv -5 288' the -5 gets as far as
        // parseArguments, which reports an invalid WIDTH, while a leading '-5' is reported as an
        // unrecognized option.
        if (arg.size() < 2 || arg[0] != '-' || (!options.positional.empty() && looksNegativeNumber(arg))) {
            options.positional.push_back(arg);
            continue;
        }
        // `i` may come back one higher, when the option took the following word as its value.
        result.error = parseOptionWord(options, argc, argv, i);
        if (!result.error.empty()) {
            break;
        }
    }
    return result;
}

std::string parseArguments(const std::vector<std::string>& positional, Arguments* args) {
    const size_t n = positional.size();
    Arguments& a = *args;
    // The first three entries are read without a look at the size, so the caller has to make sure
    // they exist. Fields are filled one after another, and an error can leave `args` partly
    // changed.
    a.input = positional[0];
    if (!parseInt32(positional[1].c_str(), &a.width) || a.width < 1) {
        return "invalid WIDTH '" + positional[1] + "': expected a whole number of at least 1";
    }
    if (!parseInt32(positional[2].c_str(), &a.height) || a.height < 1) {
        return "invalid HEIGHT '" + positional[2] + "': expected a whole number of at least 1";
    }
    // The product is taken in 64 bits and the limit divided instead: 2147483647 / 3 is 715827882,
    // so 26754 x 26754 (715776516) passes and 26755 x 26755 (715830025) is refused.
    if (static_cast<int64_t>(a.width) * a.height > INT32_LIMIT / 3) {  // WIDTH x HEIGHT x 3 > INT32_LIMIT, without overflow
        return "frame too large: WIDTH x HEIGHT x 3 must be at most 2147483647 (got " + std::to_string(a.width) +
               " x " + std::to_string(a.height) + ")";
    }
    if (n > 3) {
        if (!parseDecimal(positional[3].c_str(), &a.fps) || !(a.fps >= LUMAQC_FPS_MIN && a.fps <= LUMAQC_FPS_MAX)) {
            return "invalid FPS '" + positional[3] + "': expected a decimal number from 0.01 to 1000";
        }
    }
    // parseInt32 fills 32 bits while a.count has 64 and uses -1 for "not given", so the number
    // goes through a local and a.count changes only when the argument is there.
    int32_t count = 0;
    if (n > 4) {
        if (!parseInt32(positional[4].c_str(), &count) || count < 0) {
            return "invalid NumberOfFrames '" + positional[4] + "': expected a whole number from 0 to 2147483647";
        }
        a.count = count;
    }
    if (n > 5) {
        if (!parseInt32(positional[5].c_str(), &a.start) || a.start < 0) {
            return "invalid startFrame '" + positional[5] + "': expected a whole number from 0 to 2147483647";
        }
        // Added in 64 bits because both can be near the limit: a start of 2147483647 is fine with
        // a count of 0 and refused with a count of 1.
        if (static_cast<int64_t>(a.start) + count > INT32_LIMIT) {
            return "invalid startFrame '" + positional[5] + "': startFrame + NumberOfFrames must be at most 2147483647";
        }
    }
    return {};
}

std::string applyFrameOptions(const Options& options, Arguments* args) {
    const size_t n = options.positional.size();
    const bool compressed = n == 1;
    if (options.fps) {
        // With 'movie.yuv 352 288 30 --fps 25' there are four arguments and the two rates
        // conflict, an error even if they were equal. Without the 30 there are three, and 25
        // replaces the default.
        if (!compressed && n > 3) {
            return "--fps and FPS both given";
        }
        args->fps = *options.fps;
    }
    if (options.frames) {
        if (!compressed && n > 4) {
            return "--frames and NumberOfFrames both given";
        }
        args->count = *options.frames;
    }
    if (options.start) {
        if (!compressed && n > 5) {
            return "--start and startFrame both given";
        }
        args->start = *options.start;
    }
    // Checked again because an option can complete a pair that parseArguments could not see, such
    // as a NumberOfFrames of 2147483647 with --start 1. A count of -1 is taken as 0, or it would
    // lower the sum and let a start through on a false total.
    if (static_cast<int64_t>(args->start) + std::max<int64_t>(args->count, 0) > INT32_LIMIT) {
        return "the start frame + the number of frames must be at most 2147483647";
    }
    return {};
}

void printHelp(const char* program) {
    std::printf("Usage: %s [OPTION]... nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n",
                program);
    std::printf("  or:  %s [OPTION]... movie.mp4\n", program);
    for (const char* paragraph : DESCRIPTION) {
        std::putchar('\n');
        printWrapped(paragraph, 0, 0);
    }
    std::printf("\nArguments:\n");
    printNamedTexts(ARGUMENTS);
    std::printf("\nOptions may stand before or after the arguments; '--' ends them.\n");
    // One column for the help of every option, whatever its group.
    size_t width = 0;
    // Measured over the whole table before anything is printed, so the texts of all groups start
    // in the same column.
    for (const OptionEntry& entry : allOptions()) {
        width = std::max(width, optionNames(entry).size());
    }
    for (const OptionGroupInfo& group : GROUPS) {
        std::printf("\n%s:\n", group.title);
        if (group.note != nullptr) {
            // These two blanks are the column 2 that the next call is told it starts at; the two
            // have to change together.
            std::printf("  ");
            printWrapped(group.note, 2, 2);
        }
        // Goes through the full table once per group, so the entries of a group need not be
        // adjacent in it and keep their table order.
        for (const OptionEntry& entry : allOptions()) {
            if (entry.group == group.group) {
                std::printf("  %-*s  ", static_cast<int>(width), optionNames(entry).c_str());
                printWrapped(entry.help, width + 4, width + 4);
            }
        }
    }
    std::printf("\nExit status:\n");
    printNamedTexts(EXIT_STATUSES);
    std::printf("\nEnvironment:\n");
    printNamedTexts(ENVIRONMENT);
}

void printVersion() { std::printf("lumaqc %s\n", LUMAQC_VERSION_STRING); }
