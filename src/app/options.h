// The command line: GNU-style options, before or after the positional arguments
//   nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]
// One table of options (options.cpp) drives the parser, --help, the man page and the shell
// completions: an option is one row there (its names, value, group, help line and the function that
// stores it in `Options`), so adding one is a field here plus a row there. Parsing never exits: every
// error comes back as a message for the caller to print.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lumaqc/lumaqc.h"

enum class ProgressMode { Auto, On, Off };

// A set of the library's event options with their defaults (never null; memory running out throws).
std::shared_ptr<lumaqc_event_options> newEventOptions();

struct Options {
    // Options.
    std::optional<std::string> logPath;    // --log FILE; unset: the default log name
    bool noLog = false;                    // --no-log
    std::optional<std::string> jsonlPath;  // --jsonl FILE ("-": standard output)
    bool quiet = false;                    // -q, --quiet
    ProgressMode progress = ProgressMode::Auto;
    int threads = 0;  // --threads N; 0: the cores this process may use
    int64_t maxPixels = LUMAQC_MAX_PIXELS_DEFAULT;  // --max-pixels N
    std::optional<double> fps;      // --fps X: overrides the frame rate (FPS, or a compressed stream's)
    std::optional<int32_t> start;   // --start N: the first frame analysed (like startFrame)
    std::optional<int32_t> frames;  // --frames N: frames to analyse (like NumberOfFrames)
    std::optional<std::string> reportPath;          // --report FILE
    std::optional<std::string> listen;  // --listen ADDR:PORT: serve metrics, events and the live page
    std::optional<std::string> name;    // --name NAME: the channel label of the metrics
    // The event detectors' thresholds and tolerances, checked by the library as they are given.
    std::shared_ptr<lumaqc_event_options> events = newEventOptions();
    // The event options given, as names without dashes and values as given, in their order.
    std::vector<std::pair<std::string, std::string>> eventTexts;
    std::optional<std::string> live;  // --live URL: watch a network stream ("-": standard input)
    double lossAfter = 2.0;           // --loss-after S: seconds without packets that make a lost signal
    int64_t reconnectLimit = -1;      // --reconnect-limit N: failed reopenings in a row; -1: no limit
    int64_t rotateBytes = 0;          // --rotate SIZE: a new part of the log and JSON Lines at this size
    double rotateSeconds = 0.0;       // --rotate AGE: ... or at this age (0: never)
    std::optional<double> windowSeconds;  // --window AGE: the stretch a live report covers (default an hour)
    bool help = false;
    bool version = false;
    bool columns = false;  // --columns: print the column list as JSON and exit
    bool check = false;    // --check: validate the arguments and the input, analyse nothing

    // The arguments that are not options, in their order.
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

// The topics options are grouped by, in --help and in the man page, in this order.
enum class OptionGroup { Input, Outputs, Events, Performance, Other };

struct OptionGroupInfo {
    OptionGroup group;
    const char* title;
    const char* note;  // a line printed under the title, or nullptr
};

struct OptionEntry {
    const char* longName;
    char shortName;         // 0 when the option has no short form
    const char* valueName;  // nullptr for an option without a value; "FILE" completes file names
    OptionGroup group;
    const char* help;
    // Stores the option; returns an error message, empty when the value is accepted. Null for an
    // event option, which the library takes by its name (lumaqc_event_options_set).
    std::string (*apply)(Options& options, const char* value);
};

// A positional argument, an exit status or an environment variable with its one-line description.
struct NamedText {
    const char* name;
    const char* text;
};

std::span<const OptionEntry> optionTable();
std::span<const OptionGroupInfo> optionGroups();
std::span<const NamedText> positionalArguments();
std::span<const NamedText> exitStatuses();
std::span<const NamedText> environmentVariables();
// What the program does, one paragraph per entry (no line breaks inside).
std::span<const char* const> programDescription();

// Usage line of the classic command line, a printf format taking the program name.
extern const char* const USAGE;

// Options and positional arguments, or the message of the first error (an unknown option, a missing
// value, a value out of range).
struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is valid
};

// Parses the options wherever they stand and collects the other arguments in order. "--" ends the
// options; "-" alone is an argument, and so is a negative number once an argument has been seen.
ParsedOptions parseOptions(int argc, char** argv);

// Checks and converts the positional arguments (at least three) into `args`; returns the error
// message, empty when they are valid.
std::string parseArguments(const std::vector<std::string>& positional, Arguments* args);

// Applies --fps, --start and --frames to the arguments: to a compressed file (one positional
// argument, whose size and rate come from the stream) or to a raw file, where an option and the
// positional argument it stands for must not both be given. Returns the error message or "".
std::string applyFrameOptions(const Options& options, Arguments* args);

// Prints one line "lumaqc: MESSAGE" and the usage on standard error, then exits with status 255.
[[noreturn]] void rejectArgument(const char* program, const std::string& message);

// The --help text: usage, arguments, the options by group, exit statuses and environment, on
// standard output.
void printHelp(const char* program);

// The --version line on standard output.
void printVersion();
