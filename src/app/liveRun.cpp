/*
 * Runs the analysis of a live input from the command line's options to the exit status. The
 * outputs are opened and checked first, the decoder is opened next, and only then are files
 * emptied and sinks built. During the run the library hands rows, events and status reports to one
 * callback, which feeds the sinks and does file upkeep between rows. Signal handlers talk to the
 * run through three globals: the analyser to cancel, the reopen request and the stop signal's
 * number. Afterwards the sinks are ended, their failures noted and the exit status chosen.
 */
#include "app/liveRun.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/consoleSink.h"
#include "app/jsonlSink.h"
#include "app/logSink.h"
#include "app/outputReopen.h"
#include "app/reportSink.h"
#include "app/windowReport.h"
#include "files/outputFile.h"
#include "lumaqc/lumaqc.h"

namespace {

const char* const DEFAULT_LOG = "metricsResultsCSV.csv";
constexpr int STATUS_WRITE_ERROR = 1;
constexpr int STATUS_GAVE_UP = 2;
// 128 + 13 = 141, the status a shell shows for a program ended by SIGPIPE.
constexpr int STATUS_PIPE_CLOSED = 128 + SIGPIPE;
constexpr int STATUS_REFUSED = 255;

// The handler loads this pointer at any moment, so it is set only while there is an analyser to
// cancel and is null otherwise.
std::atomic<lumaqc_analyser*> watched{nullptr};
std::atomic<bool> reopenRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onLiveStop(int sig) {
    // Stored before the cancel, so the code that sees the run cancelled finds the number to
    // report.
    stopSignal = sig;
    if (lumaqc_analyser* a = watched.load()) {
        lumaqc_cancel(a);
    }
}

// Files cannot be reopened inside a signal handler, so it only leaves a request, which maintain()
// picks up between rows.
extern "C" void onLiveHangUp(int) { reopenRequested.store(true); }

// SIGINT and SIGTERM stop the watch after the frame in hand (a second one ends the program); SIGHUP
// reopens the outputs, as log rotators expect of a daemon.
void installLiveSignals() {
    struct sigaction sa {};
    sa.sa_handler = onLiveStop;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action of the signal that arrived, so the same signal sent
    // again ends the process even if the run is stuck. SA_RESTART resumes interrupted system calls
    // where the system allows it.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction hup {};
    hup.sa_handler = onLiveHangUp;
    sigemptyset(&hup.sa_mask);
    // Without SA_RESETHAND the handler stays installed, so later hang-ups ask for a reopening too.
    hup.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hup, nullptr);
}

void note(const std::string& message) { std::fprintf(stderr, "lumaqc: %s\n", message.c_str()); }

void printNote(const char* line, void*) { note(line); }

const char* signalName(int sig) { return sig == SIGTERM ? "SIGTERM" : "SIGINT"; }

// The outputs of the watch, fed with the library's items in their order.
class LiveOutputs {
public:
    // Options are held by reference and the analyser by plain pointer, so both must outlive this
    // object.
    LiveOutputs(const Options& options, lumaqc_analyser* a) : options_(options), a_(a) {}

    std::vector<RowSink*> sinks;
    std::vector<OutputReopen*> reopen;
    JsonlSink* jsonl = nullptr;
    bool memoryRanOut = false;

    static int take(const lumaqc_item* item, void* user) {
        auto* self = static_cast<LiveOutputs*>(user);
        try {
            return self->item(*item) ? 0 : 1;
        } catch (const std::bad_alloc&) {
            // The exception stops at this callback instead of unwinding through the library;
            // runLive throws it again once lumaqc_run has returned.
            self->memoryRanOut = true;
            return 1;
        }
    }

private:
    bool item(const lumaqc_item& item) {
        lumaqc_live_state live{};
        // Read for every kind of item, since status reports, events and rows all take their times
        // or counts from it.
        lumaqc_item_live(a_, &live, sizeof live);
        if (item.kind == LUMAQC_ITEM_LIVE_STATUS) {
            // While the signal is lost no row comes: the outputs are kept up between the states.
            if (live.signal == 0) {
                maintain();
            }
            const LiveStatus status = statusOf(live);
            for (RowSink* s : sinks) {
                s->status(status);
            }
            return true;
        }
        // The events of a row carry its wall time; anything else begins the next row's turn.
        const bool ofTheRow = item.kind != LUMAQC_ITEM_ROW && live.wall_time == rowWallTime_;
        // Row 10 and its events share one wall time, so upkeep waits until row 11 or an event with
        // another time arrives. A file is thus not switched between a row and the events that
        // belong to it.
        if (rowSinceMaintained_ && !ofTheRow) {
            maintain();
        }
        if (item.kind != LUMAQC_ITEM_ROW) {
            EventChange change;
            // Status items have returned above and rows are excluded, so whatever is not a closed
            // event here is an opened one.
            change.state = item.kind == LUMAQC_ITEM_EVENT ? EventChange::State::Closed : EventChange::State::Open;
            change.event = item.event;
            lumaqc_item_confidence(a_, &change.confidence);
            change.streamTime = live.stream_time;
            change.wallTime = live.wall_time;
            for (RowSink* s : sinks) {
                s->event(change);
            }
            return true;
        }
        FrameRow row;
        row.row = item.row;
        for (int m = 0; m < LUMAQC_MEASURE_COUNT; m++) {
            lumaqc_item_measure(a_, m, &row.measure[m]);
        }
        // The JSON Lines sink keeps a pointer to this member and reads it inside row(), so it must
        // be filled before the sinks are called.
        stamp_ = FrameStamp{live.stream_time, live.wall_time, live.frames_skipped};
        if (jsonl != nullptr) {
            jsonl->setLiveStamp(&stamp_);
        }
        bool more = true;
        for (RowSink* s : sinks) {
            // Calling the sink first gives the row to all of them, even after one has asked to
            // stop.
            more = s->row(row) && more;
        }
        // Set after the sinks have the row, for the comparison that recognises its events.
        rowWallTime_ = live.wall_time;
        rowSinceMaintained_ = true;
        return more;
    }

    static LiveStatus statusOf(const lumaqc_live_state& live) {
        LiveStatus status;
        status.signal = live.signal != 0;
        status.framesSkipped = live.frames_skipped;
        status.decodeErrors = live.decode_errors;
        status.segments = live.segments;
        status.width = live.width;
        status.height = live.height;
        status.fps = live.fps;
        status.lagSeconds = live.lag_seconds;
        status.wallTime = live.wall_time;
        return status;
    }

    // Between two rows: SIGHUP's reopening, and the rotation --rotate asks for.
    void maintain() {
        rowSinceMaintained_ = false;
        // Reading and clearing are one step, so a SIGHUP that arrives during the reopening is kept
        // for the next upkeep. Several that arrive before it count as one.
        const bool reopenNow = reopenRequested.exchange(false);
        for (OutputReopen* r : reopen) {
            if (reopenNow) {
                r->reopen();
            }
            // Checked at every upkeep, also right after a reopening.
            r->rotateIfDue(options_.rotateBytes, options_.rotateSeconds);
        }
    }

    const Options& options_;
    lumaqc_analyser* a_;
    FrameStamp stamp_;
    // No wall clock time since the epoch is negative, so an event that comes before the first row
    // is not taken for a row's own.
    double rowWallTime_ = -1.0;
    bool rowSinceMaintained_ = false;
};

// The library's settings of the command line's options; empty when they are taken.
std::string applyOptions(lumaqc_analyser** out, const std::string& url, const Options& options) {
    lumaqc_settings s;
    lumaqc_settings_init(&s);
    s.fps = options.fps.value_or(0.0);
    s.threads = options.threads;
    s.frames = options.frames ? *options.frames : -1;
    s.max_pixels = options.maxPixels;
    lumaqc_live_settings live;
    lumaqc_live_settings_init(&live);
    live.loss_after = options.lossAfter;
    live.reconnect_limit = static_cast<int32_t>(options.reconnectLimit);
    if (lumaqc_analyser_open_live_input(url.c_str(), &s, &live, out) != LUMAQC_OK) {
        // A failed open may leave no analyser to ask for its message. If there is one, it stays in
        // `*out` and the caller frees it.
        return *out != nullptr ? lumaqc_error_message(*out) : "out of memory";
    }
    for (const auto& [name, value] : options.eventTexts) {
        // Event options go in as text by name, and the first one the library refuses ends the
        // setup with its message.
        if (lumaqc_set_option(*out, name.c_str(), value.c_str()) != LUMAQC_OK) {
            return lumaqc_error_message(*out);
        }
    }
    return {};
}

// Frees the analyser once the signal handler can no longer reach it.
struct Watched {
    lumaqc_analyser* a = nullptr;
    ~Watched() {
        // Cleared before the analyser is freed, so a signal that arrives later finds null and
        // cancels nothing.
        watched.store(nullptr);
        lumaqc_analyser_free(a);
    }
};

}  // namespace

int runLive(const char* program, const Options& options, RowSink* served) {
    // `options.live` must be set, as it is read without a test. The argument checks below come
    // before any file is opened.
    const std::string url = *options.live;
    if (!options.positional.empty()) {
        rejectArgument(program, "--live takes the input from its URL; '" + options.positional[0] + "' is one too many");
    }
    if (options.start) {
        rejectArgument(program, "--start cannot be used with --live");
    }
    if (options.windowSeconds && !options.reportPath) {
        rejectArgument(program, "--window needs --report");
    }
    const bool jsonlToStdout = options.jsonlPath && *options.jsonlPath == "-";
    if (jsonlToStdout && !options.quiet) {
        rejectArgument(program, "--jsonl - writes to standard output, which needs --quiet");
    }
    // A write to a closed pipe now fails with an error instead of ending the process, which lets
    // the sinks finish and the closed pipe get its own exit status.
    std::signal(SIGPIPE, SIG_IGN);

    // The outputs, opened and checked before any is emptied.
    OpenedFile logFile;
    std::string logPath;
    OpenedFile jsonlFile;
    // Gives up both output files and returns the status for the caller to pass on. It also runs
    // when one or both were not opened, so dropOutputFile has to accept an unopened file.
    auto refuse = [&](const std::string& message) {
        dropOutputFile(&logFile, logPath);
        dropOutputFile(&jsonlFile, options.jsonlPath.value_or(""));
        note(message);
        return STATUS_REFUSED;
    };
    if (!options.noLog) {
        logPath = options.logPath.value_or(DEFAULT_LOG);
        logFile = openOutputFile(logPath, !options.logPath.has_value(), nullptr);
        if (logFile.fd < 0) {
            return refuse("cannot create the log " + logPath + ": " + logFile.problem);
        }
    }
    if (options.jsonlPath && !jsonlToStdout) {
        // Compared with the opened log's file data, not with its path text, and before the second
        // open, so two outputs do not end up writing to one file.
        if (logFile.fd >= 0 && namesFile(*options.jsonlPath, logFile.st)) {
            return refuse("--jsonl " + *options.jsonlPath + " is the log file");
        }
        jsonlFile = openOutputFile(*options.jsonlPath, false, nullptr);
        if (jsonlFile.fd < 0) {
            return refuse("cannot create the JSON Lines file " + *options.jsonlPath + ": " + jsonlFile.problem);
        }
    }
    if (options.reportPath) {
        // The report is written anew each time; here only checked, so a refused run changes nothing.
        const std::string& path = *options.reportPath;
        if (logFile.fd >= 0 && namesFile(path, logFile.st)) {
            return refuse("--report " + path + " is the log file");
        }
        if (jsonlFile.fd >= 0 && namesFile(path, jsonlFile.st)) {
            return refuse("--report " + path + " is the JSON Lines file");
        }
        ReplacedFile probe = openReplacedFile(path, nullptr);
        if (probe.file == nullptr) {
            return refuse("cannot create the report " + path + ": " + probe.problem);
        }
        finishReplacedFile(&probe, false);
    }
    // A check ends here with status 0: the outputs have been tried, but no analyser was made and
    // the input was not contacted.
    if (options.check) {
        dropOutputFile(&logFile, logPath);
        dropOutputFile(&jsonlFile, options.jsonlPath.value_or(""));
        return 0;
    }

    // Declared before the sinks, so it is destroyed after them and the analyser outlives the JSON
    // Lines sink that points to it.
    Watched w;
    if (const std::string problem = applyOptions(&w.a, url, options); !problem.empty()) {
        return refuse(problem);
    }
    lumaqc_set_note_callback(w.a, printNote, nullptr);
    // Published before the handlers are installed and before the decoder opens, so a signal during
    // a slow connection can cancel it.
    watched.store(w.a);
    installLiveSignals();
    if (const lumaqc_status opened = lumaqc_open_decoder(w.a); opened != LUMAQC_OK) {
        if (opened == LUMAQC_ERROR_CANCELLED) {
            // The files have not been emptied yet at this point, so a stop before the first frame
            // leaves their contents as they were. SIGINT gives 130 here and SIGTERM 143.
            dropOutputFile(&logFile, logPath);
            dropOutputFile(&jsonlFile, options.jsonlPath.value_or(""));
            note(std::string("stopped by ") + signalName(stopSignal) + " before the first frame");
            return 128 + stopSignal;
        }
        return refuse(lumaqc_error_message(w.a));
    }
    RunInfo run;
    run.input = url;
    run.stream = true;
    lumaqc_stream_info(w.a, &run.width, &run.height, &run.fps);
    run.requested = options.frames ? *options.frames : -1;
    // A live input has no known length, so the frames asked for are the only expectation; -1
    // stands for none.
    run.expected = run.requested;
    run.threads = options.threads;

    std::unique_ptr<LogSink> log;
    std::unique_ptr<OutputReopen> logReopen;
    if (logFile.fd >= 0) {
        // Emptied only now that the decoder is open, so an input that cannot be used does not cost
        // the previous log.
        if (!emptyOutputFile(&logFile)) {
            return refuse("cannot create the log " + logPath + ": " + logFile.problem);
        }
        log = std::make_unique<LogSink>(logFile.file, logPath);
        logReopen = std::make_unique<OutputReopen>(logFile.file, logPath, true);
    }
    std::unique_ptr<JsonlSink> jsonl;
    std::unique_ptr<OutputReopen> jsonlReopen;
    if (jsonlToStdout) {
        // Standard output is not owned and gets no OutputReopen, so hang-ups and rotation pass it
        // by.
        jsonl = std::make_unique<JsonlSink>(stdout, "standard output", false);
    } else if (options.jsonlPath) {
        if (!emptyOutputFile(&jsonlFile)) {
            return refuse("cannot create the JSON Lines file " + *options.jsonlPath + ": " + jsonlFile.problem);
        }
        jsonl = std::make_unique<JsonlSink>(jsonlFile.file, *options.jsonlPath, true);
        jsonlReopen = std::make_unique<OutputReopen>(jsonlFile.file, *options.jsonlPath, false);
    }
    if (jsonl != nullptr) {
        jsonl->setSummaryFrom(w.a);
    }
    std::unique_ptr<ConsoleSink> console;
    if (!options.quiet) {
        console = std::make_unique<ConsoleSink>(stdout);
    }
    std::unique_ptr<WindowReportSink> report;
    if (options.reportPath) {
        // Without --window a report covers one hour, 3600 seconds.
        report = std::make_unique<WindowReportSink>(*options.reportPath, options.windowSeconds.value_or(3600.0),
                                                    reportLegend(options.events.get()));
    }
    LiveOutputs out(options, w.a);
    // This order is the one in which the sinks get each item and are begun and ended. Outputs not
    // asked for are null and are left out; the list owns none of the others.
    for (RowSink* s : std::initializer_list<RowSink*>{log.get(), jsonl.get(), console.get(), served, report.get()}) {
        if (s != nullptr) {
            out.sinks.push_back(s);
        }
    }
    out.jsonl = jsonl.get();
    for (OutputReopen* r : {logReopen.get(), jsonlReopen.get()}) {
        if (r != nullptr) {
            out.reopen.push_back(r);
        }
    }
    for (RowSink* s : out.sinks) {
        // Begun before the callback is set, so the run's header comes ahead of any row or event.
        s->begin(run);
    }

    lumaqc_set_callback(w.a, &LiveOutputs::take, &out);
    const lumaqc_status watchedStatus = lumaqc_run(w.a);
    if (out.memoryRanOut || watchedStatus == LUMAQC_ERROR_MEMORY) {
        throw std::bad_alloc();
    }
    OutputEnding ending;
    lumaqc_run_details_get(w.a, &ending.details, sizeof ending.details);
    // The library's account decides, not `stopSignal`, so a signal that came too late to cut the
    // run short does not count as an interruption.
    ending.interrupted = ending.details.end == LUMAQC_END_INTERRUPTED;
    ending.signal = stopSignal;
    if (ending.interrupted) {
        note(std::string("stopped by ") + signalName(ending.signal) + " after " + std::to_string(ending.details.frames) +
             " frames");
    }
    for (RowSink* s : out.sinks) {
        // All sinks are ended before any is asked for failures, so errors met while closing are
        // counted as well.
        s->end(ending);
    }
    bool writeFailed = false;
    for (RowSink* s : out.sinks) {
        const std::string failure = s->failure();
        if (!failure.empty()) {
            note("write error on " + failure);
            writeFailed = true;
        }
    }
    for (OutputReopen* r : out.reopen) {
        if (!r->failure().empty()) {
            note(r->failure());
            writeFailed = true;
        }
    }
    // The first match wins: a stop signal, then a write error, a closed pipe and an input given
    // up. A run stopped by SIGTERM returns 143 even with a write error, which has been noted
    // above.
    if (ending.interrupted) {
        return 128 + ending.signal;
    }
    if (writeFailed) {
        return STATUS_WRITE_ERROR;
    }
    // --jsonl - needs --quiet, which leaves the console out, so at most one of these two sinks is
    // writing to standard output.
    if ((console != nullptr && console->readerGone()) || (jsonlToStdout && jsonl->readerGone())) {
        return STATUS_PIPE_CLOSED;
    }
    return watchedStatus == LUMAQC_ERROR_INPUT ? STATUS_GAVE_UP : 0;
}
