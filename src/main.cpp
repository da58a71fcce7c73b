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
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "app/consoleSink.h"
#include "app/engineRows.h"
#include "app/ending.h"
#include "app/eventFeed.h"
#include "app/jsonlSink.h"
#include "app/liveRun.h"
#include "app/logSink.h"
#include "app/options.h"
#include "app/outputFiles.h"
#include "app/progressSink.h"
#include "app/reportSink.h"
#include "app/runPlan.h"
#include "input/decoderSource.h"
#include "input/input.h"
#include "report/columns.h"
#include "serve/httpServer.h"
#include "serve/metricsSink.h"

namespace {

constexpr int64_t INT32_LIMIT = 2147483647;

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

// Outputs opened and checked but not yet emptied or written: a refusal removes those this run
// created, so a refused run leaves the files as they were.
OutputFiles pending;

// What --listen serves; never freed, as the server's threads may read it until the program ends.
MetricsState* served = nullptr;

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

double wallNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void note(const std::string& message) { std::fprintf(stderr, "lumaqc: %s\n", message.c_str()); }

// --listen: binds the port (or refuses) before any output is emptied. The state is never freed, as the
// server's threads may still be serving a slow client when the program ends.
std::unique_ptr<HttpServer> bindListener(const Options& options, const std::string& input, const std::string& host,
                                         int port) {
    std::vector<std::string> names;
    for (const DetectorInfo& d : detectors(options.events)) {
        names.push_back(d.name);
    }
    names.emplace_back("signal_lost");
    served = new MetricsState(options.name.value_or(channelFromInput(input)), names);
    auto server = std::make_unique<HttpServer>(*served);
    if (const std::string error = server->bind(host, port); !error.empty()) {
        refuse(error);
    }
    return server;
}

void startServing(HttpServer& server, const std::string& host) {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    note("serving http://" + shown + ":" + std::to_string(server.port()) + "/ (metrics at /metrics)");
    server.start();
}

}  // namespace

int analyse(int argc, char** argv) {
    const ParsedOptions parsed = parseOptions(argc, argv);
    const Options& options = parsed.options;
    RunPlan plan = makeRunPlan(parsed);
    switch (plan.action) {
    case PlanAction::Reject:
        rejectArgument(argv[0], plan.message);
    case PlanAction::Refuse:
        refuse(plan.message);
    case PlanAction::Help:
        printHelp(argv[0]);
        return 0;
    case PlanAction::Version:
        printVersion();
        return 0;
    case PlanAction::Columns:
        std::fputs(columnsJson().c_str(), stdout);
        return 0;
    case PlanAction::Live:
        break;
    case PlanAction::NotEnough:
        std::puts("Not enough parameters\n");
        std::printf(USAGE, argv[0]);
        return -1;
    case PlanAction::Run:
        break;
    }
    // --listen: the address is checked with the other arguments, the port is bound before any output is
    // emptied.
    std::string listenHost;
    int listenPort = 0;
    if (options.listen) {
        if (const std::string error = parseListenAddress(*options.listen, &listenHost, &listenPort); !error.empty()) {
            rejectArgument(argv[0], error);
        }
    }
    if (plan.action == PlanAction::Live) {
        std::unique_ptr<HttpServer> server;
        std::unique_ptr<MetricsSink> metrics;
        if (options.listen) {
            server = bindListener(options, *options.live, listenHost, listenPort);
            metrics = std::make_unique<MetricsSink>(*served);
            startServing(*server, listenHost);
        }
        return runLive(argv[0], options, metrics.get());
    }
    Arguments& args = plan.args;
    const bool compressed = plan.compressed;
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
    if (const std::string refusal = pending.open(plan, inputId); !refusal.empty()) {
        refuse(refusal);
    }
    std::unique_ptr<HttpServer> server;
    if (options.listen) {
        server = bindListener(options, args.input, listenHost, listenPort);
    }
    // The log is created (or emptied) before the input's open error is reported.
    std::unique_ptr<LogSink> log = pending.startLog();
    const std::string& logProblem = pending.logProblem();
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
        request.maxPixels = plan.maxPixels;
        decoder = DecoderSource::open(request, &why, &message);
        if (decoder == nullptr) {
            refuse(message);
        }
        const DecodedStreamInfo& info = decoder->info();
        if (static_cast<int64_t>(info.width) * info.height > INT32_LIMIT / 3) {  // x 3 > INT32_LIMIT, without overflow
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
        if (!plan.fpsGiven) {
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
    if (plan.check) {
        // Everything a run would refuse has been refused by now; a run would analyse from here.
        closeInput(input);
        return 0;
    }

    std::unique_ptr<JsonlSink> jsonl;
    if (plan.jsonlToStdout) {
        jsonl = std::make_unique<JsonlSink>(stdout, "standard output", false);
    } else if (plan.jsonlPath) {
        std::string refusal;
        jsonl = pending.startJsonl(&refusal);
        if (jsonl == nullptr) {
            refuse(refusal);
        }
    }
    // Events and the report need every row: the store keeps them and finds the events at the end.
    std::unique_ptr<RowStore> store;
    if (plan.reportPath || jsonl != nullptr) {
        store = std::make_unique<RowStore>(plan.events);
    }
    std::unique_ptr<ReportSink> report;
    if (plan.reportPath) {
        const ReplacedFile file = pending.takeReport();
        report = std::make_unique<ReportSink>(file, *plan.reportPath, *store, &stopRequested);
    }
    if (jsonl != nullptr) {
        RowStore* rows = store.get();
        jsonl->addSummaryMember("events", [rows, fps = args.fps] { return eventsJson(rows->events(), fps); });
    }
    std::unique_ptr<ConsoleSink> console;
    if (plan.console) {
        console = std::make_unique<ConsoleSink>(stdout);
    }
    std::unique_ptr<ProgressSink> progress;
    if (plan.progress == ProgressMode::On || (plan.progress == ProgressMode::Auto && isatty(STDERR_FILENO))) {
        const bool sharesTerminal = console != nullptr && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
        progress = std::make_unique<ProgressSink>(stderr, sharesTerminal);
    }
    std::unique_ptr<MetricsSink> metrics;
    if (served != nullptr) {
        metrics = std::make_unique<MetricsSink>(*served);
        startServing(*server, listenHost);
    }
    // Progress last, so its line is drawn below the row of the frame just written.
    std::vector<RowSink*> sinks;
    for (RowSink* s : std::initializer_list<RowSink*>{store.get(), log.get(), jsonl.get(), console.get(), report.get(),
                                                      metrics.get(), progress.get()}) {
        if (s != nullptr) {
            sinks.push_back(s);
        }
    }
    // Events as they open and close, told right after the row that made them certain, for the
    // outputs that take them (the store, the JSON Lines, the metrics).
    std::unique_ptr<EventFeed> feed;
    if (store != nullptr || metrics != nullptr) {
        feed = std::make_unique<EventFeed>(options.events, sinks, args.fps);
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
    run.threads = plan.threads;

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
    config.threads = plan.threads;
    config.stop = &stopRequested;
    config.extras = store != nullptr || feed != nullptr;  // only the events, the report and JSON Lines read them
    // A row no output can take for want of memory ends the run in order before the error is told.
    const RunOutcome outcome = runAnalysisOrThrow(*source, config, [&](const Row& row) {
        if (progress != nullptr) {
            progress->beforeRow();
        }
        bool more = true;
        const FrameRow told = publicRow(row, args.fps);
        for (RowSink* s : sinks) {
            more = s->row(told) && more;
        }
        if (feed != nullptr) {
            feed->row(row, row.frame / args.fps, wallNow());
        }
        return more;
    });

    RunEnding ending;
    ending.outcome = outcome;
    ending.interrupted = stopRequested.load();
    ending.signal = stopSignal;
    const OutputEnding told = outputEnding(ending);
    if (progress != nullptr) {
        progress->end(told);
    }

    // One line on standard error for every way a run ends short of what was asked, then the outputs
    // are closed, and what happened to them is told.
    RunFacts facts;
    facts.outcome = outcome;
    facts.input = args.input;
    facts.start = args.start;
    facts.requested = args.count;
    facts.count = count;
    facts.inputBytes = stream != nullptr ? stream->totalBytes() : input.size;
    facts.frameBytes = frameBytes(args.width, args.height);
    facts.lumaBytes = static_cast<int64_t>(args.width) * args.height;
    facts.stream = stream != nullptr;
    facts.streamFrameBytes = stream != nullptr ? stream->lastFrameBytes() : 0;
    facts.console = console != nullptr;
    facts.interrupted = ending.interrupted;
    facts.signal = ending.signal;
    if (decoded != nullptr && !ending.interrupted) {
        facts.decoded = true;
        facts.decodedStatus = decodedRunNotes(*decoded, outcome, args.start, count, &facts.decodedNotes);
    }
    for (const std::string& line : runNotes(facts)) {
        note(line);
    }

    if (feed != nullptr) {
        feed->finish(static_cast<double>(run.start + outcome.frames) / args.fps, wallNow());
    }
    for (RowSink* s : sinks) {
        if (s != progress.get()) {
            s->end(told);
        }
    }
    closeInput(input);
    // A signal after the last row stops the report being drawn; every other output is whole.
    facts.signal = stopSignal;
    facts.reportAbandoned = report != nullptr && report->abandoned();
    facts.reportPath = plan.reportPath.value_or("");
    for (RowSink* s : sinks) {
        if (std::string failure = s->failure(); !failure.empty()) {
            facts.writeFailures.push_back(std::move(failure));
        }
    }
    facts.readerGone = (console != nullptr && console->readerGone()) || (plan.jsonlToStdout && jsonl->readerGone());
    for (const std::string& line : outputNotes(facts)) {
        note(line);
    }
    return exitStatus(facts);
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
