// lumaqc driver: the command line, the input and its frame source, the outputs, the run, and the
// closing messages and exit status.
#include <fcntl.h>
#include <sys/stat.h>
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

#include "app/consoleSink.h"
#include "app/delivery.h"
#include "app/ending.h"
#include "app/jsonlSink.h"
#include "app/liveRun.h"
#include "app/logSink.h"
#include "app/options.h"
#include "app/outputFiles.h"
#include "app/progressSink.h"
#include "app/reportSink.h"
#include "app/runPlan.h"
#include "lumaqc/lumaqc.h"
#include "app/columnList.h"
#include "serve/httpServer.h"
#include "serve/metricsSink.h"

namespace {

// Set by the SIGHUP / SIGINT / SIGTERM handler; the run stops after the frame in hand (the handler
// cancels the library's run), or the report being drawn after the last row is abandoned.
std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t stopSignal = 0;
std::atomic<lumaqc_analyser*> running{nullptr};

extern "C" void onStopSignal(int sig) {
    stopSignal = sig;
    stopRequested.store(true);
    if (lumaqc_analyser* a = running.load()) {
        lumaqc_cancel(a);
    }
}

// The run's analyser, released when the driver returns.
struct Analyser {
    lumaqc_analyser* handle = nullptr;
    Analyser() = default;
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;
    ~Analyser() {
        running.store(nullptr);
        lumaqc_analyser_free(handle);
    }
};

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

void note(const std::string& message) { std::fprintf(stderr, "lumaqc: %s\n", message.c_str()); }

// --listen: binds the port (or refuses) before any output is emptied. The state is never freed, as the
// server's threads may still be serving a slow client when the program ends.
std::unique_ptr<HttpServer> bindListener(const Options& options, const std::string& input, const std::string& host,
                                         int port) {
    std::vector<std::string> names;
    lumaqc_detector_info d{};
    for (int i = 0; lumaqc_event_options_detector(options.events.get(), i, &d, sizeof d) == LUMAQC_OK; i++) {
        names.emplace_back(d.name);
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

    // The library opens the input (a raw file is counted, a directory refused) before any output.
    lumaqc_settings settings;
    lumaqc_settings_init(&settings);
    settings.width = compressed ? 0 : args.width;
    settings.height = compressed ? 0 : args.height;
    settings.fps = compressed && !plan.fpsGiven ? 0.0 : args.fps;
    settings.threads = plan.threads;
    settings.start = args.start;
    settings.frames = args.count;
    settings.max_pixels = plan.maxPixels;
    Analyser analyser;
    const lumaqc_status openStatus = lumaqc_analyser_open_input(args.input.c_str(), &settings, &analyser.handle);
    lumaqc_analyser* const a = analyser.handle;
    if (a == nullptr) {
        throw std::bad_alloc();
    }
    int openError = 0;
    lumaqc_open_error(a, &openError);
    const bool opened = openStatus == LUMAQC_OK;
    if (!opened && openError == 0) {
        refuse(lumaqc_error_message(a));
    }
    NoteLines notes;
    if (opened) {
        for (const auto& [name, value] : plan.eventTexts) {
            if (lumaqc_set_option(a, name.c_str(), value.c_str()) != LUMAQC_OK) {
                refuse(lumaqc_error_message(a));
            }
        }
        lumaqc_set_note_callback(a, &NoteLines::take, &notes);
    }
    // The input's identity, so no output ever empties it. A character device is no file to harm.
    struct stat inputStat {};
    const struct stat* inputId = nullptr;
    uint64_t device = 0;
    uint64_t inode = 0;
    int isFile = 0;
    if (opened && lumaqc_input_identity(a, &device, &inode, &isFile) == LUMAQC_OK && isFile != 0) {
        inputStat.st_dev = static_cast<dev_t>(device);
        inputStat.st_ino = static_cast<ino_t>(inode);
        inputId = &inputStat;
    }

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
        std::fprintf(stderr, "Error opening file. %s: %s\n", args.input.c_str(), std::strerror(openError));
        return -1;
    }
    // A compressed video's decoder settles the size and rate, with the notes of the opening.
    if (lumaqc_open_decoder(a) != LUMAQC_OK) {
        refuse(lumaqc_error_message(a));
    }
    lumaqc_stream_info(a, &args.width, &args.height, &args.fps);
    if (plan.check) {
        // Everything a run would refuse has been refused by now; a run would analyse from here.
        return 0;
    }
    lumaqc_input_info input{};
    lumaqc_input_info_get(a, &input, sizeof input);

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
    // The report needs every row: the store keeps them and the events as they close.
    std::unique_ptr<RowStore> store;
    if (plan.reportPath) {
        store = std::make_unique<RowStore>(reportLegend(plan.events.get()));
    }
    std::unique_ptr<ReportSink> report;
    if (plan.reportPath) {
        const ReplacedFile file = pending.takeReport();
        report = std::make_unique<ReportSink>(file, *plan.reportPath, *store, &stopRequested);
    }
    if (jsonl != nullptr) {
        jsonl->setSummaryFrom(a);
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
    // Only the events, the report and JSON Lines read the extra measures.
    lumaqc_set_extra_measures(a, store != nullptr || jsonl != nullptr || metrics != nullptr);

    RunInfo run;
    run.input = args.input;
    run.stream = input.stream != 0;
    run.width = args.width;
    run.height = args.height;
    run.fps = args.fps;
    run.start = args.start;
    run.requested = args.count;
    run.expected = input.expected;
    run.threads = plan.threads;

    running.store(a);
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

    // Rows and events reach the outputs through the library's callback; its notes of how the input
    // ended wait until the progress line is gone.
    Delivery delivery{a, sinks, progress.get(), args.fps};
    notes.holding = true;
    lumaqc_set_callback(a, &Delivery::take, &delivery);
    lumaqc_run(a);
    if (delivery.memoryRanOut) {
        throw std::bad_alloc();
    }

    OutputEnding ending;
    lumaqc_run_details_get(a, &ending.details, sizeof ending.details);
    ending.interrupted = stopRequested.load();
    ending.signal = stopSignal;
    if (progress != nullptr) {
        progress->end(ending);
    }

    // One line on standard error for every way a run ends short of what was asked, then the outputs
    // are closed, and what happened to them is told.
    RunFacts facts;
    facts.details = ending.details;
    facts.inputNotes = notes.lines;
    facts.compressed = compressed;
    facts.console = console != nullptr;
    facts.interrupted = ending.interrupted;
    facts.signal = ending.signal;
    for (const std::string& line : runNotes(facts)) {
        note(line);
    }
    for (RowSink* s : sinks) {
        if (s != progress.get()) {
            s->end(ending);
        }
    }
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
