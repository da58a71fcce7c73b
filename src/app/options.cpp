#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/version.h"

const char* const USAGE =
    "Usage : %s nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n"
    ", where [***] is optional parameter.\n\n";

namespace {

constexpr int32_t INT32_LIMIT = 2147483647;
// FPS range: below 0.01 the start-up line would print 0.00, above 1000 no real video exists.
constexpr double FPS_MIN = 0.01;
constexpr double FPS_MAX = 1000.0;
// More worker threads than this only costs memory.
constexpr int32_t THREADS_MAX = 1024;

// Decimal integer with nothing after the number, within the signed 32-bit range.
bool parseInt32(const char* text, int32_t* out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_LIMIT) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// A plain decimal number: leading blanks, an optional sign, digits with at most one point, an
// optional decimal exponent. Hexadecimal, inf and nan are not numbers here.
bool parseDecimal(const char* text, double* out) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (*p == '+' || *p == '-') {
        p++;
    }
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        p++;
        digits++;
    }
    if (*p == '.') {
        p++;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            p++;
            digits++;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') {
            p++;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            p++;
        }
    }
    if (*p != '\0') {
        return false;
    }
    *out = std::strtod(text, nullptr);
    return true;
}

// An event detector's threshold or tolerance: a plain decimal number, or "off" (stored as NaN).
std::string setThreshold(double& field, const char* option, const char* v) {
    if (std::strcmp(v, "off") == 0) {
        field = std::nan("");
        return {};
    }
    double x = 0.0;
    if (!parseDecimal(v, &x)) {
        return std::string("invalid --") + option + " '" + v + "': expected a decimal number or 'off'";
    }
    field = x;
    return {};
}

// An event detector's frame count, from 1 to `max`.
std::string setFrames(int32_t& field, const char* option, const char* v, int32_t max) {
    int32_t n = 0;
    if (!parseInt32(v, &n) || n < 1 || n > max) {
        return std::string("invalid --") + option + " '" + v + "': expected a whole number from 1 to " +
               std::to_string(max);
    }
    field = n;
    return {};
}

// Longest run of frames an event detector can be asked to wait for: an hour at 1000 fps.
constexpr int32_t EVENT_FRAMES_MAX = 3600000;

struct OptionEntry {
    const char* longName;
    char shortName;         // 0 when the option has no short form
    const char* valueName;  // nullptr for an option without a value
    const char* help;
    // Stores the option; returns an error message, empty when the value is accepted.
    std::string (*apply)(Options& options, const char* value);
};

// Every option, in the order of the help text.
const OptionEntry OPTIONS[] = {
    {"help", 'h', nullptr, "print this help and exit",
     [](Options& o, const char*) {
         o.help = true;
         return std::string();
     }},
    {"version", 0, nullptr, "print the version and exit",
     [](Options& o, const char*) {
         o.version = true;
         return std::string();
     }},
    {"log", 0, "FILE", "write the tab-separated log to FILE (default: metricsResultsCSV.csv)",
     [](Options& o, const char* v) {
         o.logPath = v;
         o.noLog = false;
         return std::string();
     }},
    {"no-log", 0, nullptr, "write no log",
     [](Options& o, const char*) {
         o.noLog = true;
         o.logPath.reset();
         return std::string();
     }},
    {"jsonl", 0, "FILE", "also write JSON Lines to FILE ('-': standard output, with --quiet)",
     [](Options& o, const char* v) {
         o.jsonlPath = v;
         return std::string();
     }},
    {"quiet", 'q', nullptr, "print nothing on standard output (but JSON Lines with --jsonl -)",
     [](Options& o, const char*) {
         o.quiet = true;
         return std::string();
     }},
    {"progress", 0, nullptr, "show a progress line on standard error even when it is not a terminal",
     [](Options& o, const char*) {
         o.progress = ProgressMode::On;
         return std::string();
     }},
    {"no-progress", 0, nullptr, "never show the progress line",
     [](Options& o, const char*) {
         o.progress = ProgressMode::Off;
         return std::string();
     }},
    {"threads", 0, "N", "analyse with N worker threads (0: one per online core; results never depend on it)",
     [](Options& o, const char* v) {
         int32_t n = 0;
         if (!parseInt32(v, &n) || n < 0 || n > THREADS_MAX) {
             return "invalid --threads '" + std::string(v) + "': expected a whole number from 0 to " +
                    std::to_string(THREADS_MAX);
         }
         o.threads = n;
         return std::string();
     }},
    {"max-pixels", 0, "N", "refuse pictures of more than N pixels, width x height (default 40000000: 8K)",
     [](Options& o, const char* v) {
         int32_t n = 0;
         if (!parseInt32(v, &n) || n < 1) {
             return "invalid --max-pixels '" + std::string(v) + "': expected a whole number from 1 to 2147483647";
         }
         o.maxPixels = n;
         return std::string();
     }},
    {"report", 0, "FILE", "write a self-contained HTML report (charts, events, guide) to FILE",
     [](Options& o, const char* v) {
         o.reportPath = v;
         return std::string();
     }},
    {"freeze-tolerance", 0, "X", "freeze event: TemporalAct below X ('off' disables; default 0.5)",
     [](Options& o, const char* v) { return setThreshold(o.events.freezeTolerance, "freeze-tolerance", v); }},
    {"freeze-frames", 0, "N", "freeze event: on at least N frames in a row (default 1)",
     [](Options& o, const char* v) {
         return setFrames(o.events.freezeFrames, "freeze-frames", v, EVENT_FRAMES_MAX);
     }},
    {"flicker-swing", 0, "X", "flicker event: Exposure jumps of at least X levels ('off' disables; default 8)",
     [](Options& o, const char* v) { return setThreshold(o.events.flickerSwing, "flicker-swing", v); }},
    {"flicker-reversals", 0, "N", "flicker event: the jumps change direction at least N times (default 2)",
     [](Options& o, const char* v) {
         return setFrames(o.events.flickerReversals, "flicker-reversals", v, EVENT_FRAMES_MAX);
     }},
    {"flicker-gap", 0, "N", "flicker event: jumps at most N frames apart (default 4)",
     [](Options& o, const char* v) { return setFrames(o.events.flickerGap, "flicker-gap", v, EVENT_FRAMES_MAX); }},
    {"blockiness-below", 0, "X", "blockiness event: Blockiness below X (default 0.6)",
     [](Options& o, const char* v) { return setThreshold(o.events.blockinessBelow, "blockiness-below", v); }},
    {"blur-above", 0, "X", "blur event: Blur above X (default 8)",
     [](Options& o, const char* v) { return setThreshold(o.events.blurAbove, "blur-above", v); }},
    {"interlace-above", 0, "X", "interlace event: Interlace above X (default 0.05)",
     [](Options& o, const char* v) { return setThreshold(o.events.interlaceAbove, "interlace-above", v); }},
    {"noise-above", 0, "X", "noise event: Noise above X (default 8)",
     [](Options& o, const char* v) { return setThreshold(o.events.noiseAbove, "noise-above", v); }},
    {"block-loss-above", 0, "X", "block loss event: Blockloss above X (default 5)",
     [](Options& o, const char* v) { return setThreshold(o.events.blockLossAbove, "block-loss-above", v); }},
    {"slice-above", 0, "X", "slice event: Slice above X (default off)",
     [](Options& o, const char* v) { return setThreshold(o.events.sliceAbove, "slice-above", v); }},
    {"event-frames", 0, "N", "threshold events: on at least N frames in a row (default 3)",
     [](Options& o, const char* v) {
         return setFrames(o.events.thresholdFrames, "event-frames", v, EVENT_FRAMES_MAX);
     }},
};

// --fps, --start and --frames: the same ranges as FPS, startFrame and NumberOfFrames.
const OptionEntry FRAME_OPTIONS[] = {
    {"fps", 0, "X", "frames per second, 0.01 to 1000 (a compressed file: overrides the stream's rate)",
     [](Options& o, const char* v) {
         double fps = 0.0;
         if (!parseDecimal(v, &fps) || !(fps >= FPS_MIN && fps <= FPS_MAX)) {
             return "invalid --fps '" + std::string(v) + "': expected a decimal number from 0.01 to 1000";
         }
         o.fps = fps;
         return std::string();
     }},
    {"start", 0, "N", "index of the first frame analysed, like startFrame",
     [](Options& o, const char* v) {
         int32_t n = 0;
         if (!parseInt32(v, &n) || n < 0) {
             return "invalid --start '" + std::string(v) + "': expected a whole number from 0 to 2147483647";
         }
         o.start = n;
         return std::string();
     }},
    {"frames", 0, "N", "frames to analyse, like NumberOfFrames",
     [](Options& o, const char* v) {
         int32_t n = 0;
         if (!parseInt32(v, &n) || n < 0) {
             return "invalid --frames '" + std::string(v) + "': expected a whole number from 0 to 2147483647";
         }
         o.frames = n;
         return std::string();
     }},
};

const OptionEntry* findLong(const std::string& name) {
    for (const OptionEntry& entry : OPTIONS) {
        if (name == entry.longName) {
            return &entry;
        }
    }
    for (const OptionEntry& entry : FRAME_OPTIONS) {
        if (name == entry.longName) {
            return &entry;
        }
    }
    return nullptr;
}

const OptionEntry* findShort(char name) {
    for (const OptionEntry& entry : OPTIONS) {
        if (entry.shortName != 0 && entry.shortName == name) {
            return &entry;
        }
    }
    return nullptr;
}

void applyOption(const char* program, Options& options, const OptionEntry& entry, const char* value) {
    const std::string error = entry.apply(options, value);
    if (!error.empty()) {
        rejectArgument(program, error);
    }
}

}  // namespace

[[noreturn]] void rejectArgument(const char* program, const std::string& message) {
    std::fprintf(stderr, "lumaqc: %s\n", message.c_str());
    std::fprintf(stderr, USAGE, program);
    std::exit(-1);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    const char* program = argv[0];
    int i = 1;
    // Options end at "--" or at the first argument that is not one ("-" alone is standard input).
    for (; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--") {
            i++;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            break;
        }
        if (arg[1] == '-') {
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionEntry* entry = findLong(name);
            if (entry == nullptr) {
                rejectArgument(program, "unrecognized option '--" + name + "'");
            }
            if (entry->valueName == nullptr) {
                if (eq != std::string::npos) {
                    rejectArgument(program, "option '--" + name + "' takes no value");
                }
                applyOption(program, options, *entry, nullptr);
            } else if (eq != std::string::npos) {
                applyOption(program, options, *entry, argv[i] + eq + 1);
            } else if (i + 1 < argc) {
                applyOption(program, options, *entry, argv[++i]);
            } else {
                rejectArgument(program, "option '--" + name + "' requires a value " + entry->valueName);
            }
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest of the word or the next.
        for (size_t k = 1; k < arg.size(); k++) {
            const OptionEntry* entry = findShort(arg[k]);
            if (entry == nullptr) {
                rejectArgument(program, std::string("unrecognized option '-") + arg[k] + "'");
            }
            if (entry->valueName == nullptr) {
                applyOption(program, options, *entry, nullptr);
                continue;
            }
            if (k + 1 < arg.size()) {
                applyOption(program, options, *entry, argv[i] + k + 1);
            } else if (i + 1 < argc) {
                applyOption(program, options, *entry, argv[++i]);
            } else {
                rejectArgument(program, std::string("option '-") + arg[k] + "' requires a value " + entry->valueName);
            }
            break;
        }
    }
    for (; i < argc; i++) {
        options.positional.emplace_back(argv[i]);
    }
    return options;
}

Arguments parseArguments(const char* program, const std::vector<std::string>& positional) {
    const size_t n = positional.size();
    Arguments a;
    a.input = positional[0];
    const char* widthText = positional[1].c_str();
    const char* heightText = positional[2].c_str();
    if (!parseInt32(widthText, &a.width) || a.width < 1) {
        rejectArgument(program, "invalid WIDTH '" + positional[1] + "': expected a whole number of at least 1");
    }
    if (!parseInt32(heightText, &a.height) || a.height < 1) {
        rejectArgument(program, "invalid HEIGHT '" + positional[2] + "': expected a whole number of at least 1");
    }
    if (static_cast<int64_t>(a.width) * a.height * 3 > INT32_LIMIT) {
        rejectArgument(program, "frame too large: WIDTH x HEIGHT x 3 must be at most 2147483647 (got " +
                                    std::to_string(a.width) + " x " + std::to_string(a.height) + ")");
    }
    if (n > 3) {
        if (!parseDecimal(positional[3].c_str(), &a.fps) || !(a.fps >= FPS_MIN && a.fps <= FPS_MAX)) {
            rejectArgument(program, "invalid FPS '" + positional[3] + "': expected a decimal number from 0.01 to 1000");
        }
    }
    int32_t count = 0;
    if (n > 4) {
        if (!parseInt32(positional[4].c_str(), &count) || count < 0) {
            rejectArgument(program, "invalid NumberOfFrames '" + positional[4] +
                                        "': expected a whole number from 0 to 2147483647");
        }
        a.count = count;
    }
    if (n > 5) {
        if (!parseInt32(positional[5].c_str(), &a.start) || a.start < 0) {
            rejectArgument(program, "invalid startFrame '" + positional[5] +
                                        "': expected a whole number from 0 to 2147483647");
        }
        if (static_cast<int64_t>(a.start) + count > INT32_LIMIT) {
            rejectArgument(program, "invalid startFrame '" + positional[5] +
                                        "': startFrame + NumberOfFrames must be at most 2147483647");
        }
    }
    return a;
}

void applyFrameOptions(const char* program, const Options& options, Arguments* args) {
    const size_t n = options.positional.size();
    const bool compressed = n == 1;
    if (options.fps) {
        if (!compressed && n > 3) {
            rejectArgument(program, "--fps and FPS both given");
        }
        args->fps = *options.fps;
    }
    if (options.frames) {
        if (!compressed && n > 4) {
            rejectArgument(program, "--frames and NumberOfFrames both given");
        }
        args->count = *options.frames;
    }
    if (options.start) {
        if (!compressed && n > 5) {
            rejectArgument(program, "--start and startFrame both given");
        }
        args->start = *options.start;
    }
    if (static_cast<int64_t>(args->start) + std::max<int64_t>(args->count, 0) > INT32_LIMIT) {
        rejectArgument(program, "the start frame + the number of frames must be at most 2147483647");
    }
}

void printHelp(const char* program) {
    std::printf("Usage: %s [OPTION]... nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n",
                program);
    std::printf("  or:  %s [OPTION]... movie.mp4\n", program);
    std::printf(
        "Measures no-reference quality indicators on the luma plane of every frame of a raw planar 8-bit\n"
        "YUV 4:2:0 video and prints one row per frame; the same table goes to a log.\n"
        "A file given without WIDTH and HEIGHT is a compressed video (MP4, MKV, MPEG-TS, ...): it is decoded\n"
        "and its frame size and rate come from the stream.\n\n"
        "  nameOfTheMovie.yuv  the video; '-' reads standard input; pipes and FIFOs are read to the end\n"
        "  WIDTH HEIGHT        frame size in pixels\n"
        "  FPS                 frames per second, 0.01 to 1000 (default 25)\n"
        "  NumberOfFrames      frames to analyse (default: every whole frame of the input)\n"
        "  startFrame          index of the first frame analysed (default 0)\n\n"
        "Options (before the file name; '--' ends them):\n");
    for (const OptionEntry& entry : OPTIONS) {
        std::string names = entry.shortName != 0 ? std::string("-") + entry.shortName + ", " : "    ";
        names += std::string("--") + entry.longName;
        if (entry.valueName != nullptr) {
            names += std::string(" ") + entry.valueName;
        }
        std::printf("  %-26s %s\n", names.c_str(), entry.help);
    }
    for (const OptionEntry& entry : FRAME_OPTIONS) {
        const std::string names = std::string("    --") + entry.longName + " " + entry.valueName;
        std::printf("  %-20s %s\n", names.c_str(), entry.help);
    }
    std::printf(
        "\nExit status: 0 done; 1 an output could not be written; 2 a compressed video was damaged or cut\n"
        "short (every frame that decodes was analysed); 3 a compressed video changed its frame size (analysis\n"
        "stops there); 130 / 143 stopped by SIGINT / SIGTERM; 141 standard output closed early;\n"
        "255 invalid arguments, unusable input or a read error.\n");
}

void printVersion() { std::printf("lumaqc %s\n", LUMAQC_VERSION); }
