// The run as the command line describes it, decided once: what the program does (analyse, check, or
// print help, version or the columns), the input and its frame geometry, and every output. The
// driver reads decisions from here and makes none of its own about the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/options.h"

enum class PlanAction {
    Run,        // analyse (or only check, with `check`)
    Help,       // print --help
    Version,    // print --version
    Columns,    // print the column list as JSON
    Live,       // watch a live input (--live): the live driver reads the options itself
    NotEnough,  // fewer positional arguments than a raw input needs: the message and the usage
    Reject,     // an invalid argument: `message` and the usage on standard error, status 255
    Refuse,     // valid arguments the program will not run with: `message` alone, status 255
};

struct RunPlan {
    PlanAction action = PlanAction::Run;
    std::string message;  // Reject, Refuse: what is wrong (without the "lumaqc: " prefix)

    Arguments args;           // input, size, rate, start and count (size and rate of a compressed
                              // input come from its stream)
    bool compressed = false;  // one positional argument: a compressed video
    bool fpsGiven = false;    // --fps given: a compressed stream's own rate is not used
    bool check = false;       // --check: open and validate everything, analyse nothing
    int threads = 0;
    int64_t maxPixels = LUMAQC_MAX_PIXELS_DEFAULT;
    std::shared_ptr<lumaqc_event_options> events;  // the event options, as the library checked them
    std::vector<std::pair<std::string, std::string>> eventTexts;  // the event options given, for the library

    // Outputs. An unset path is an output the run does not write.
    bool console = true;                   // rows on standard output (not with --quiet)
    ProgressMode progress = ProgressMode::Auto;
    std::optional<std::string> logPath;
    bool logIsDefault = false;             // the default name: an existing file of that name is replaced
    std::optional<std::string> jsonlPath;  // not set when JSON Lines go to standard output
    bool jsonlToStdout = false;
    std::optional<std::string> reportPath;
};

// The default log's name.
inline constexpr const char* DEFAULT_LOG = "metricsResultsCSV.csv";

// The plan of a parsed command line. Nothing is opened: the input and the outputs are checked by the
// driver that carries the plan out.
RunPlan makeRunPlan(const ParsedOptions& parsed);
