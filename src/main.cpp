// lumaqc driver: the command line, the input and its frame source, the outputs, the run, and the
// closing messages and exit status.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "app/consoleSink.h"
#include "app/decoderSource.h"
#include "app/input.h"
#include "app/jsonlSink.h"
#include "app/logSink.h"
#include "app/options.h"
#include "app/outputFile.h"
#include "app/progressSink.h"
#include "report/columns.h"
#include "report/reportSink.h"

namespace {

const char* const DEFAULT_LOG = "metricsResultsCSV.csv";
constexpr int64_t INT32_LIMIT = 2147483647;

// Exit statuses besides 0. A stop signal gives 128 + its number: SIGHUP 129, SIGINT 130, SIGTERM 143.
constexpr int STATUS_WRITE_ERROR = 1;          // an output could not be written
constexpr int STATUS_PIPE_CLOSED = 128 + SIGPIPE;  // 141: the reader of standard output has gone
constexpr int STATUS_REFUSED = 255;            // invalid arguments, unusable input, read error, out of memory

// Set by the SIGHUP / SIGINT / SIGTERM handler; the run stops after the frame in hand, or the report
// being drawn after the last row is abandoned.
std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int sig) {
    stopSignal = sig;
    stopRequested.store(true);
}

// Interrupted writes restart so rows stay whole; a second signal ends the program at once. A closed
// terminal or ssh session (SIGHUP) stops the run like SIGTERM.
void installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

const char* signalName(int sig) { return sig == SIGHUP ? "SIGHUP" : sig == SIGTERM ? "SIGTERM" : "SIGINT"; }

// Outputs opened and checked but not yet emptied or written: a refusal removes those this run
// created, so a refused run leaves the files as they were.
struct PendingOutputs {
    OpenedFile log;
    std::string logPath;
    OpenedFile jsonl;
    std::string jsonlPath;
    ReplacedFile report;

    void drop() {
        dropOutputFile(&log, logPath);
        dropOutputFile(&jsonl, jsonlPath);
        finishReplacedFile(&report, false);
    }
};
PendingOutputs pending;

[[noreturn]] void refuse(const std::string& message) {
    pending.drop();
    std::fprintf(stderr, "lumaqc: %s\n", message.c_str());
    std::exit(STATUS_REFUSED);
}

// std::bad_alloc anywhere, a worker thread included, ends the program with one line.
[[noreturn]] void outOfMemory() {
    static const char text[] = "lumaqc: out of memory\n";
    if (::write(STDERR_FILENO, text, sizeof text - 1) < 0) {
        // Nothing more can be said.
    }
    std::_Exit(STATUS_REFUSED);
}

[[noreturn]] void onTerminate() {
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            outOfMemory();
        } catch (...) {
        }
    }
    std::abort();
}

void note(const std::string& message) { std::fprintf(stderr, "lumaqc: %s\n", message.c_str()); }

// Why a run that analysed no frame had nothing to analyse.
std::string nothingToAnalyse(int64_t bytes, int64_t frameSize, int32_t start) {
    if (start > 0 && bytes < start * frameSize + 1) {
        return "nothing to analyse: start frame " + std::to_string(start) + " is past the end of the input (" +
               std::to_string(bytes / frameSize) + " whole frames)";
    }
    if (bytes == 0) {
        return "nothing to analyse: the input is empty";
    }
    return "nothing to analyse: the input is shorter than one frame (" + std::to_string(bytes) + " of " +
           std::to_string(frameSize) + " bytes)";
}

}  // namespace

int analyse(int argc, char** argv) {
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (!parsed.error.empty()) {
        rejectArgument(argv[0], parsed.error);
    }
    const Options& options = parsed.options;
    if (options.help) {
        printHelp(argv[0]);
        return 0;
    }
    if (options.version) {
        printVersion();
        return 0;
    }
    if (options.columns) {
        std::fputs(columnsJson().c_str(), stdout);
        return 0;
    }
    // One file without WIDTH and HEIGHT is a compressed video; its size and rate come from the stream.
    const bool compressed = options.positional.size() == 1;
    if (options.positional.size() < 3 && !compressed) {
        std::puts("Not enough parameters\n");
        std::printf(USAGE, argv[0]);
        return -1;
    }
    Arguments args;
    if (compressed) {
        args.input = options.positional[0];
    } else {
        const std::string error = parseArguments(options.positional, &args);
        if (!error.empty()) {
            rejectArgument(argv[0], error);
        }
    }
    if (const std::string error = applyFrameOptions(options, &args); !error.empty()) {
        rejectArgument(argv[0], error);
    }
    if (!compressed && static_cast<int64_t>(args.width) * args.height > options.maxPixels) {
        refuse(args.input + ": " + pictureSizeRefusal(args.width, args.height, options.maxPixels));
    }
    const bool jsonlToStdout = options.jsonlPath && *options.jsonlPath == "-";
    if (jsonlToStdout && !options.quiet) {
        rejectArgument(argv[0], "--jsonl - writes to standard output, which needs --quiet");
    }
    // A write to a closed pipe fails with EPIPE instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);

    Input input = openInput(args.input);
    const bool opened = input.fd >= 0;
    int64_t count = args.count;
    if (opened) {
        if (input.kind == InputKind::Other) {
            refuse(args.input + (S_ISDIR(input.st.st_mode) ? ": is a directory, not a video file"
                                                          : ": is neither a regular file nor a stream"));
        }
        if (input.kind == InputKind::Regular && count < 0 && !compressed) {
            const int64_t whole = input.size / frameBytes(args.width, args.height);
            if (whole > INT32_LIMIT) {
                refuse(args.input + ": holds " + std::to_string(whole) + " frames of " + std::to_string(args.width) +
                       "x" + std::to_string(args.height) + ", more than 2147483647");
            }
            count = whole > args.start ? whole - args.start : 0;
        }
    }
    // The input's identity, so no output ever empties it. A character device is no file to harm.
    const struct stat* inputId = opened && !S_ISCHR(input.st.st_mode) ? &input.st : nullptr;

    // Every output is opened and checked (not the input, not another output) before any is emptied.
    std::string logProblem;
    if (!options.noLog && !options.check) {
        const std::string path = options.logPath.value_or(DEFAULT_LOG);
        pending.logPath = path;
        pending.log = openOutputFile(path, !options.logPath.has_value(), inputId);
        if (pending.log.sameAsInput) {
            refuse("the log " + path + " is the input file; nothing was written");
        }
        if (pending.log.fd < 0) {
            logProblem = "cannot create the log " + path + ": " + pending.log.problem;
        }
    }
    const bool logOpened = pending.log.fd >= 0;
    if (options.jsonlPath && !jsonlToStdout && !options.check) {
        const std::string& path = *options.jsonlPath;
        if (logOpened && namesFile(path, pending.log.st)) {
            refuse("--jsonl " + path + " is the log file");
        }
        pending.jsonlPath = path;
        pending.jsonl = openOutputFile(path, false, inputId);
        if (pending.jsonl.sameAsInput) {
            refuse("the JSON Lines file " + path + " is the input file; nothing was written");
        }
        if (pending.jsonl.fd < 0) {
            refuse("cannot create the JSON Lines file " + path + ": " + pending.jsonl.problem);
        }
    }
    if (options.reportPath && !options.check) {
        const std::string& path = *options.reportPath;
        if (logOpened && namesFile(path, pending.log.st)) {
            refuse("--report " + path + " is the log file");
        }
        if (pending.jsonl.fd >= 0 && namesFile(path, pending.jsonl.st)) {
            refuse("--report " + path + " is the JSON Lines file");
        }
        pending.report = openReplacedFile(path, inputId);
        if (pending.report.sameAsInput) {
            refuse("the report " + path + " is the input file; nothing was written");
        }
        if (pending.report.file == nullptr) {
            refuse("cannot create the report " + path + ": " + pending.report.problem);
        }
    }
    // The log is created (or emptied) before the input's open error is reported.
    std::unique_ptr<LogSink> log;
    if (logOpened) {
        if (emptyOutputFile(&pending.log)) {
            log = std::make_unique<LogSink>(pending.log.file, pending.logPath);
        } else {
            logProblem = "cannot create the log " + pending.logPath + ": " + pending.log.problem;
            dropOutputFile(&pending.log, pending.logPath);
        }
    }
    if (!opened) {
        pending.drop();
        std::fprintf(stderr, "Error opening file. %s: %s\n", args.input.c_str(), std::strerror(input.openError));
        return -1;
    }
    std::unique_ptr<DecoderSource> decoder;
    if (compressed) {
        OpenError why = OpenError::None;
        std::string message;
        DecodeRequest request;
        request.path = args.input;
        request.fd = input.fd;
        request.rewindable = input.kind == InputKind::Regular;
        request.start = args.start;
        request.maxPixels = options.maxPixels;
        decoder = DecoderSource::open(request, &why, &message);
        if (decoder == nullptr) {
            refuse(message);
        }
        const DecodedStreamInfo& info = decoder->info();
        if (static_cast<int64_t>(info.width) * info.height * 3 > INT32_LIMIT) {
            refuse(args.input + ": frames of " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                   " are too large");
        }
        args.width = info.width;
        args.height = info.height;
        if (info.unappliedTurn != 0.0) {
            char angle[32];
            std::snprintf(angle, sizeof angle, "%.0f", info.unappliedTurn);
            note(args.input + ": the file asks for its frames to be shown turned by " + angle +
                 " degrees clockwise; only quarter turns and flips are applied, so they are analysed as stored");
        }
        if (!options.fps) {
            if (info.fps >= FPS_MIN && info.fps <= FPS_MAX) {
                args.fps = info.fps;
            } else if (info.fps > 0.0) {
                char rate[32];
                std::snprintf(rate, sizeof rate, "%.6g", info.fps);
                note(args.input + ": the stream's frame rate " + rate +
                     " is outside 0.01 to 1000; 25 is used (--fps sets one)");
            } else {
                note(args.input + ": the stream gives no frame rate; 25 is used (--fps sets one)");
            }
        }
    }
    if (options.check) {
        // Everything a run would refuse has been refused by now; a run would analyse from here.
        closeInput(input);
        return 0;
    }
    const int64_t frameSize = frameBytes(args.width, args.height);
    const int64_t lumaSize = static_cast<int64_t>(args.width) * args.height;

    std::unique_ptr<JsonlSink> jsonl;
    if (jsonlToStdout) {
        jsonl = std::make_unique<JsonlSink>(stdout, "standard output", false);
    } else if (options.jsonlPath) {
        if (!emptyOutputFile(&pending.jsonl)) {
            refuse("cannot create the JSON Lines file " + pending.jsonlPath + ": " + pending.jsonl.problem);
        }
        jsonl = std::make_unique<JsonlSink>(pending.jsonl.file, pending.jsonlPath, true);
    }
    // Events and the report need every row: the store keeps them and finds the events at the end.
    std::unique_ptr<RowStore> store;
    if (options.reportPath || jsonl != nullptr) {
        store = std::make_unique<RowStore>(options.events);
    }
    std::unique_ptr<ReportSink> report;
    if (options.reportPath) {
        const ReplacedFile file = pending.report;
        pending.report = ReplacedFile{};
        report = std::make_unique<ReportSink>(file, *options.reportPath, *store, &stopRequested);
    }
    if (jsonl != nullptr) {
        RowStore* rows = store.get();
        jsonl->addSummaryMember("events", [rows, fps = args.fps] { return eventsJson(rows->events(), fps); });
    }
    std::unique_ptr<ConsoleSink> console;
    if (!options.quiet) {
        console = std::make_unique<ConsoleSink>(stdout);
    }
    std::unique_ptr<ProgressSink> progress;
    if (options.progress == ProgressMode::On || (options.progress == ProgressMode::Auto && isatty(STDERR_FILENO))) {
        const bool sharesTerminal = console != nullptr && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
        progress = std::make_unique<ProgressSink>(stderr, sharesTerminal);
    }
    // Progress last, so its line is drawn below the row of the frame just written.
    std::vector<RowSink*> sinks;
    for (RowSink* s : std::initializer_list<RowSink*>{store.get(), log.get(), jsonl.get(), console.get(), report.get(),
                                                      progress.get()}) {
        if (s != nullptr) {
            sinks.push_back(s);
        }
    }

    RunInfo run;
    run.input = args.input;
    run.stream = input.kind == InputKind::Stream;
    run.width = args.width;
    run.height = args.height;
    run.fps = args.fps;
    run.start = args.start;
    run.requested = args.count;
    run.expected = count;
    run.threads = options.threads;

    installSignalHandlers();
    if (console != nullptr) {
        console->begin(run);
        if (!logProblem.empty()) {
            console->note("\n\n Could not create a log file\n\n");
        }
    }
    if (!logProblem.empty()) {
        note(logProblem);
    }
    for (RowSink* s : sinks) {
        if (s != console.get()) {
            s->begin(run);
        }
    }

    std::unique_ptr<FrameSource> source;
    StreamSource* stream = nullptr;
    DecoderSource* decoded = decoder.get();
    if (decoder != nullptr) {
        source = std::move(decoder);
    } else if (input.kind == InputKind::Regular) {
        source = std::make_unique<RawFileSource>(input.fd, input.base, args.width, args.height, args.start);
    } else {
        auto s = std::make_unique<StreamSource>(input.fd, args.width, args.height, args.start, count < 0,
                                                &stopRequested);
        stream = s.get();
        source = std::move(s);
    }
    RunConfig config;
    config.width = args.width;
    config.height = args.height;
    config.fps = args.fps;
    config.start = args.start;
    config.count = count;
    config.threads = options.threads;
    config.stop = &stopRequested;
    config.extras = store != nullptr;  // only the events, the report and JSON Lines read them
    bool memoryRanOut = false;
    const RunOutcome outcome = runAnalysis(*source, config, [&](const Row& row) {
        // The run ends in order (workers joined) before the memory error is reported.
        try {
            if (progress != nullptr) {
                progress->beforeRow();
            }
            bool more = true;
            for (RowSink* s : sinks) {
                more = s->row(row) && more;
            }
            return more;
        } catch (const std::bad_alloc&) {
            memoryRanOut = true;
            return false;
        }
    });
    if (memoryRanOut) {
        throw std::bad_alloc();
    }

    RunEnding ending;
    ending.outcome = outcome;
    ending.interrupted = stopRequested.load();
    ending.signal = stopSignal;
    if (progress != nullptr) {
        progress->end(ending);
    }

    // One line on standard error for every way a run ends short of what was asked.
    const int64_t inputBytes = stream != nullptr ? stream->totalBytes() : input.size;
    int decodedStatus = 0;
    if (ending.interrupted) {
        note(std::string("stopped by ") + signalName(ending.signal) + " after " + std::to_string(outcome.frames) +
             " frames");
    } else if (decoded != nullptr) {
        std::vector<std::string> notes;
        decodedStatus = decodedRunNotes(*decoded, outcome, args.start, count, &notes);
        for (const std::string& line : notes) {
            note(line);
        }
    } else if (outcome.frames == 0 && (count != 0 || args.count < 0) &&
               (outcome.end == RunEnd::EndOfInput || outcome.end == RunEnd::Incomplete ||
                outcome.end == RunEnd::Complete)) {
        note(nothingToAnalyse(inputBytes, frameSize, args.start));
    } else if (outcome.end == RunEnd::Incomplete) {
        // A stream read without a count needs whole frames, so its message counts every byte.
        if (stream != nullptr && count < 0) {
            note("frame " + std::to_string(outcome.failedFrame) + " is incomplete (" +
                 std::to_string(stream->lastFrameBytes()) + " of " + std::to_string(frameSize) +
                 " bytes read); analysis stops here");
        } else {
            note("frame " + std::to_string(outcome.failedFrame) + " is incomplete (" +
                 std::to_string(outcome.read.bytes) + " of " + std::to_string(lumaSize) +
                 " luma bytes read); analysis stops here");
        }
    } else if (outcome.end == RunEnd::EndOfInput && count >= 0) {
        note("the input ended after frame " + std::to_string(outcome.failedFrame - 1) + "; analysis stops here");
    } else if (outcome.end == RunEnd::ReadError && console == nullptr) {
        note("read error at frame " + std::to_string(outcome.failedFrame) + " of " + args.input + ": " +
             std::strerror(outcome.read.error));
    }

    for (RowSink* s : sinks) {
        if (s != progress.get()) {
            s->end(ending);
        }
    }
    closeInput(input);
    // A signal after the last row stops the report being drawn; every other output is whole.
    const bool reportAbandoned = report != nullptr && report->abandoned();
    if (reportAbandoned) {
        note(std::string("stopped by ") + signalName(stopSignal) + " while writing the report; " +
             *options.reportPath + " was not written");
    }

    bool writeFailed = false;
    for (RowSink* s : sinks) {
        const std::string failure = s->failure();
        if (!failure.empty()) {
            note("write error on " + failure);
            writeFailed = true;
        }
    }
    if (ending.interrupted || reportAbandoned) {
        return 128 + stopSignal;
    }
    if (outcome.end == RunEnd::ReadError) {
        return STATUS_REFUSED;
    }
    if (writeFailed) {
        return STATUS_WRITE_ERROR;
    }
    if ((console != nullptr && console->readerGone()) || (jsonlToStdout && jsonl->readerGone())) {
        return STATUS_PIPE_CLOSED;
    }
    return decodedStatus;
}

int main(int argc, char** argv) {
    std::set_terminate(onTerminate);
    try {
        return analyse(argc, argv);
    } catch (const std::bad_alloc&) {
        // The outputs are closed by now with whole rows; an unfinished report is removed.
        pending.drop();
        std::fputs("lumaqc: out of memory\n", stderr);
        return STATUS_REFUSED;
    }
}
