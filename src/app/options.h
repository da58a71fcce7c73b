// The command line: GNU-style options first, then the positional arguments
//   nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]
// One parser and one set of messages. An option is one entry of the table in options.cpp (its
// names, its value, its help line and the function that stores it in `Options`), so adding one is
// a field here plus an entry there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/events.h"

enum class ProgressMode { Auto, On, Off };

// The largest picture (width x height) analysed unless --max-pixels says otherwise: DCI 8K
// (8192x4320, 35.4 million pixels) and 8K UHD (7680x4320) pass with room to spare, while a file
// declaring 16000x16000 (256 million pixels, gigabytes of frame buffers) is refused before any
// memory is committed to it.
constexpr int64_t DEFAULT_MAX_PIXELS = 40000000;

struct Options {
    // Options.
    std::optional<std::string> logPath;    // --log FILE; unset: the default log name
    bool noLog = false;                    // --no-log
    std::optional<std::string> jsonlPath;  // --jsonl FILE ("-": standard output)
    bool quiet = false;                    // -q, --quiet
    ProgressMode progress = ProgressMode::Auto;
    int threads = 0;  // --threads N; 0: the online cores
    int64_t maxPixels = DEFAULT_MAX_PIXELS;  // --max-pixels N
    std::optional<double> fps;      // --fps X: overrides the frame rate (FPS, or a compressed stream's)
    std::optional<int32_t> start;   // --start N: the first frame analysed (like startFrame)
    std::optional<int32_t> frames;  // --frames N: frames to analyse (like NumberOfFrames)
    std::optional<std::string> reportPath;          // --report FILE
    EventOptions events = defaultEventOptions();  // the event detectors' thresholds and tolerances
    bool help = false;
    bool version = false;

    // Arguments after the options, as given.
    std::vector<std::string> positional;
};

// The positional arguments once checked and converted.
struct Arguments {
    std::string input;  // "-" is standard input
    int32_t width = 0;
    int32_t height = 0;
    double fps = 25.0;
    int64_t count = -1;  // NumberOfFrames; -1 when not given
    int32_t start = 0;
};

// Usage line of the classic command line, a printf format taking the program name.
extern const char* const USAGE;

// Parses the options and collects the positional arguments. An unknown option, a missing value or
// a value out of range prints one line and the usage on standard error and exits with status 255.
Options parseOptions(int argc, char** argv);

// Checks and converts the positional arguments (at least three): the same messages and status.
Arguments parseArguments(const char* program, const std::vector<std::string>& positional);

// Applies --fps, --start and --frames to the arguments: to a compressed file (one positional
// argument, whose size and rate come from the stream) or to a raw file, where an option and the
// positional argument it stands for must not both be given.
void applyFrameOptions(const char* program, const Options& options, Arguments* args);

// Prints one line "lumaqc: MESSAGE" and the usage on standard error, then exits with status 255.
[[noreturn]] void rejectArgument(const char* program, const std::string& message);

// The --help text: usage, arguments and every option of the table, on standard output.
void printHelp(const char* program);

// The --version line on standard output.
void printVersion();
