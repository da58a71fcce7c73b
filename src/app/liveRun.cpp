#include "app/liveRun.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/engine.h"
#include "app/consoleSink.h"
#include "app/eventFeed.h"
#include "app/jsonlSink.h"
#include "app/liveFrames.h"
#include "app/logSink.h"
#include "app/outputReopen.h"
#include "app/windowReport.h"
#include "input/liveSource.h"
#include "files/outputFile.h"

namespace {

const char* const DEFAULT_LOG = "metricsResultsCSV.csv";
constexpr int STATUS_WRITE_ERROR = 1;
constexpr int STATUS_GAVE_UP = 2;
constexpr int STATUS_PIPE_CLOSED = 128 + SIGPIPE;
constexpr int STATUS_REFUSED = 255;
// Pauses between attempts to reopen a lost input: from the first, doubled up to the last.
constexpr double FIRST_PAUSE = 0.25;
constexpr double LONGEST_PAUSE = 8.0;

std::atomic<bool> stopRequested{false};
std::atomic<bool> reopenRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onLiveStop(int sig) {
    stopSignal = sig;
    stopRequested.store(true);
}

extern "C" void onLiveHangUp(int) { reopenRequested.store(true); }

// SIGINT and SIGTERM stop the watch after the frame in hand (a second one ends the program); SIGHUP
// reopens the outputs, as log rotators expect of a daemon.
void installLiveSignals() {
    struct sigaction sa {};
    sa.sa_handler = onLiveStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction hup {};
    hup.sa_handler = onLiveHangUp;
    sigemptyset(&hup.sa_mask);
    hup.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hup, nullptr);
}

void note(const std::string& message) { std::fprintf(stderr, "lumaqc: %s\n", message.c_str()); }

std::string formatRate(double fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", fps);
    return text;
}

// Outputs of the live run and what they are told besides rows.
struct LiveOutputs {
    std::vector<RowSink*> sinks;
    EventFeed* feed = nullptr;
    LiveStatus status;
    double lastStatus = 0.0;  // monotonic time status() was last called

    void sendStatus() {
        status.wallTime = wallNow();
        lastStatus = monoNow();
        for (RowSink* s : sinks) {
            s->status(status);
        }
    }
    void statusIfDue() {
        if (monoNow() - lastStatus >= 1.0) {
            sendStatus();
        }
    }
};

class LiveWatch {
public:
    LiveWatch(const Options& options, LiveRequest request) : options_(options), request_(std::move(request)) {}

    // Opens the input and waits for its first frame, reopening as a lost signal would. False (with a
    // note) when the attempts run out, or on a stop.
    bool firstFrame(std::string* problem) {
        for (;;) {
            if (!(decoder_ = openLive(request_, problem))) {
                return false;
            }
            LiveFrame frame;
            LiveWait got = LiveWait::Timeout;
            while ((got = decoder_->next(&frame, POLL_SECONDS)) == LiveWait::Timeout && !stopRequested.load()) {
            }
            if (stopRequested.load()) {
                return false;
            }
            if (got == LiveWait::Frame) {
                // A network input's silence is told by the decoder, which counts from the last packet;
                // the driver's own clock is the backstop. Standard input has only the driver's.
                const double backstop = request_.fd >= 0 ? options_.lossAfter : options_.lossAfter + 1.0;
                frames_ = std::make_unique<LiveFrames>(decoder_.get(), backstop, &stopRequested);
                frames_->hold(std::move(frame));
                return true;
            }
            *problem = decoder_->endMessage();
            if (decoder_->endOfStream()) {
                return false;
            }
            if (failures_ == 0 && options_.reconnectLimit != 0) {
                note(request_.url + ": " + *problem + "; trying again" +
                     (options_.reconnectLimit < 0 ? " until it answers (--reconnect-limit N sets a limit)" : ""));
            }
            if (!pauseBeforeAttempt(problem)) {
                return false;
            }
        }
    }

    const LiveFrame& first() const { return frames_->held(); }

    // Watches until the end; returns the exit status the input asks for (0, or 2 when it was lost
    // for good), the outcome for the outputs in `ending`.
    int watch(RunInfo& run, LiveOutputs& out, JsonlSink* jsonl, RunEnding* ending) {
        RunConfig config;
        config.threads = options_.threads;
        config.stop = &stopRequested;
        const int64_t limit = options_.frames ? *options_.frames : -1;
        int64_t analysed = 0;
        int32_t width = run.width;
        int32_t height = run.height;
        double fps = run.fps;
        double decodedFps = first().fps;
        FrameStamp stamp;
        if (jsonl != nullptr) {
            jsonl->setLiveStamp(&stamp);
        }
        Event skipping{"frames_skipped", 0, 0, 0.0};
        bool skippingOpen = false;
        int32_t lastSkip = 0;
        out.status.width = width;
        out.status.height = height;
        out.status.fps = fps;
        out.sendStatus();
        int status = 0;
        for (;;) {
            frames_->startStretch(width, height, decodedFps, frames_->nextFrame());
            config.width = width;
            config.height = height;
            config.fps = fps;
            config.start = static_cast<int32_t>(frames_->nextFrame());
            config.count = limit < 0 ? -1 : limit - analysed;
            const RunOutcome outcome = runAnalysisOrThrow(*frames_, config, [&](const Row& analysed_row) {
                Arrival a = frames_->arrivals().front();
                frames_->arrivals().pop_front();
                Row row = analysed_row;
                row.frame = a.frame;
                stamp = a.stamp;
                if (a.skippedNow > 0) {
                    out.status.framesSkipped = a.stamp.skipped;
                    if (!skippingOpen) {
                        skipping = Event{"frames_skipped", static_cast<int32_t>(a.frame - a.skippedNow), a.frame - 1, 0.0};
                        skippingOpen = true;
                        out.feed->deliver(EventChange::State::Open, skipping, a.stamp.streamTime, a.stamp.wallTime);
                    }
                    skipping.last = a.frame - 1;
                    skipping.peak += static_cast<double>(a.skippedNow);
                    lastSkip = a.frame;
                    out.sendStatus();
                }
                bool more = true;
                const FrameRow told = publicRow(row, fps);
                for (RowSink* s : out.sinks) {
                    more = s->row(told) && more;
                }
                out.feed->row(row, a.stamp.streamTime, a.stamp.wallTime);
                // Skipping ends once a second's worth of frames has gone by without it.
                if (skippingOpen && row.frame - lastSkip >= std::max(1.0, fps)) {
                    skippingOpen = false;
                    out.feed->deliver(EventChange::State::Closed, skipping, a.stamp.streamTime, a.stamp.wallTime);
                }
                out.status.lagSeconds = std::max(0.0, wallNow() - a.stamp.wallTime);
                out.status.decodeErrors = decoder_->decodeErrors();
                out.statusIfDue();
                maintainOutputs();
                return more;
            });
            analysed += outcome.frames;
            frames_->arrivals().clear();
            ending->outcome.frames = analysed;
            ending->outcome.end = outcome.end;
            const double now = wallNow();
            if (outcome.end == RunEnd::SinkStopped || outcome.end == RunEnd::Complete || stopRequested.load()) {
                break;
            }
            out.feed->finish(stamp.streamTime, now);
            if (skippingOpen) {
                skippingOpen = false;
                out.feed->deliver(EventChange::State::Closed, skipping, stamp.streamTime, now);
            }
            const StretchEnd why = frames_->end();
            if (why == StretchEnd::EndOfStream) {
                ending->outcome.end = RunEnd::EndOfInput;
                break;
            }
            if (why == StretchEnd::Lost && !regain(run, out, stamp, &status)) {
                break;
            }
            const LiveFrame& next = frames_->held();
            if (next.width != width || next.height != height || !frames_->sameRate(next.fps)) {
                newSegment(run, out, next, &width, &height, &fps);
                decodedFps = next.fps;
            }
        }
        // Events still open when the watch ends close with it.
        out.feed->finish(stamp.streamTime, wallNow());
        if (skippingOpen) {
            out.feed->deliver(EventChange::State::Closed, skipping, stamp.streamTime, wallNow());
        }
        ending->interrupted = stopRequested.load();
        ending->signal = stopSignal;
        if (ending->interrupted) {
            ending->outcome.end = RunEnd::Interrupted;
        }
        return status;
    }

    void setReopen(std::vector<OutputReopen*> outputs) { reopen_ = std::move(outputs); }

private:
    // Waits before the next attempt to reopen; false when the attempts have run out (with the reason
    // in `problem`) or on a stop.
    bool pauseBeforeAttempt(std::string* problem) {
        failures_++;
        if (options_.reconnectLimit >= 0 && failures_ > options_.reconnectLimit) {
            *problem = "gave up after " + std::to_string(failures_) + " failed attempt" +
                       (failures_ == 1 ? "" : "s") + ": " + *problem;
            return false;
        }
        const double pause = std::min(LONGEST_PAUSE, FIRST_PAUSE * std::pow(2.0, static_cast<double>(failures_ - 1)));
        const double until = monoNow() + pause;
        while (monoNow() < until && !stopRequested.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !stopRequested.load();
    }

    // After a lost signal: the event opens, the input is reopened until a frame comes (or the attempts
    // run out, or a stop), and the event closes with the time it lasted. False when the watch ends.
    bool regain(RunInfo& run, LiveOutputs& out, const FrameStamp& stamp, int* status) {
        const double lostAt = monoNow();
        Event lost{"signal_lost", static_cast<int32_t>(frames_->nextFrame()), static_cast<int32_t>(frames_->nextFrame()),
                   0.0};
        out.feed->deliver(EventChange::State::Open, lost, stamp.streamTime, wallNow());
        out.status.signal = false;
        out.sendStatus();
        std::string why = decoder_->endMessage();
        note(run.input + ": signal lost" + (why.empty() ? "" : " (" + why + ")"));
        failures_ = 0;
        LiveFrame frame;
        for (;;) {
            const LiveWait got = decoder_->next(&frame, POLL_SECONDS);
            out.statusIfDue();
            maintainOutputs();
            if (stopRequested.load()) {
                break;
            }
            if (got == LiveWait::Frame) {
                frames_->hold(std::move(frame));
                break;
            }
            if (got == LiveWait::Ended) {
                why = decoder_->endMessage();
                if (decoder_->endOfStream()) {
                    break;
                }
                if (!pauseBeforeAttempt(&why)) {
                    if (!stopRequested.load()) {
                        note(run.input + ": " + why);
                        *status = STATUS_GAVE_UP;
                    }
                    break;
                }
                decoder_.reset();
                std::string problem;
                decoder_ = openLive(request_, &problem);
                frames_->setDecoder(decoder_.get());
            }
        }
        const double seconds = monoNow() - lostAt;
        frames_->skipTime(seconds, run.fps);
        lost.last = static_cast<int32_t>(frames_->nextFrame() - 1);
        lost.peak = seconds;
        const double now = wallNow();
        out.feed->deliver(EventChange::State::Closed, lost, frames_->holding() ? frames_->held().streamTime : stamp.streamTime,
                          now);
        if (!frames_->holding()) {
            return false;
        }
        note(run.input + ": signal back after " + formatRate(std::round(seconds * 10.0) / 10.0) + " s");
        out.status.signal = true;
        out.sendStatus();
        return true;
    }

    void newSegment(RunInfo& run, LiveOutputs& out, const LiveFrame& next, int32_t* width, int32_t* height,
                    double* fps) {
        *width = next.width;
        *height = next.height;
        if (!options_.fps && next.fps >= FPS_MIN && next.fps <= FPS_MAX) {
            *fps = next.fps;
        }
        const int32_t at = static_cast<int32_t>(frames_->nextFrame());
        note(run.input + ": new segment from frame " + std::to_string(at) + ": " + std::to_string(*width) + "x" +
             std::to_string(*height) + " at " + formatRate(next.fps) + " fps");
        const Event segment{"new_segment", at, at, static_cast<double>(out.status.segments + 1)};
        out.feed->deliver(EventChange::State::Open, segment, next.streamTime, next.wallTime);
        out.feed->deliver(EventChange::State::Closed, segment, next.streamTime, next.wallTime);
        out.status.segments++;
        out.status.width = *width;
        out.status.height = *height;
        out.status.fps = *fps;
        out.sendStatus();
    }

    // Between two rows: SIGHUP's reopening, and the rotation --rotate asks for.
    void maintainOutputs() {
        const bool reopen = reopenRequested.exchange(false);
        for (OutputReopen* r : reopen_) {
            if (reopen) {
                r->reopen();
            }
            r->rotateIfDue(options_.rotateBytes, options_.rotateSeconds);
        }
    }

    const Options& options_;
    LiveRequest request_;
    std::unique_ptr<LiveDecoder> decoder_;
    std::unique_ptr<LiveFrames> frames_;
    int64_t failures_ = 0;
    std::vector<OutputReopen*> reopen_;
};

}  // namespace

int runLive(const char* program, const Options& options, RowSink* served) {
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
    std::signal(SIGPIPE, SIG_IGN);

    // The outputs, opened and checked before any is emptied.
    OpenedFile logFile;
    std::string logPath;
    OpenedFile jsonlFile;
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
    if (options.check) {
        dropOutputFile(&logFile, logPath);
        dropOutputFile(&jsonlFile, options.jsonlPath.value_or(""));
        return 0;
    }

    installLiveSignals();
    LiveRequest request;
    request.url = url;
    request.fd = url == "-" ? STDIN_FILENO : -1;
    request.maxPixels = options.maxPixels;
    request.silenceSeconds = options.lossAfter;
    // Standard input holds its writer back instead of dropping frames.
    request.dropWhenBehind = url != "-";
    LiveWatch watch(options, request);
    std::string problem;
    if (!watch.firstFrame(&problem)) {
        if (stopRequested.load()) {
            dropOutputFile(&logFile, logPath);
            dropOutputFile(&jsonlFile, options.jsonlPath.value_or(""));
            note(std::string("stopped by ") + (stopSignal == SIGTERM ? "SIGTERM" : "SIGINT") + " before the first frame");
            return 128 + stopSignal;
        }
        return refuse(url + ": " + problem);
    }
    const LiveFrame& first = watch.first();
    RunInfo run;
    run.input = url;
    run.stream = true;
    run.width = first.width;
    run.height = first.height;
    run.fps = options.fps ? *options.fps : first.fps >= FPS_MIN && first.fps <= FPS_MAX ? first.fps : 25.0;
    run.requested = options.frames ? *options.frames : -1;
    run.expected = run.requested;
    run.threads = options.threads;
    if (!options.fps && !(first.fps >= FPS_MIN && first.fps <= FPS_MAX)) {
        note(url + ": the stream gives no usable frame rate; 25 is used (--fps sets one)");
    }

    std::unique_ptr<LogSink> log;
    std::unique_ptr<OutputReopen> logReopen;
    if (logFile.fd >= 0) {
        if (!emptyOutputFile(&logFile)) {
            return refuse("cannot create the log " + logPath + ": " + logFile.problem);
        }
        log = std::make_unique<LogSink>(logFile.file, logPath);
        logReopen = std::make_unique<OutputReopen>(logFile.file, logPath, true);
    }
    std::unique_ptr<JsonlSink> jsonl;
    std::unique_ptr<OutputReopen> jsonlReopen;
    if (jsonlToStdout) {
        jsonl = std::make_unique<JsonlSink>(stdout, "standard output", false);
    } else if (options.jsonlPath) {
        if (!emptyOutputFile(&jsonlFile)) {
            return refuse("cannot create the JSON Lines file " + *options.jsonlPath + ": " + jsonlFile.problem);
        }
        jsonl = std::make_unique<JsonlSink>(jsonlFile.file, *options.jsonlPath, true);
        jsonlReopen = std::make_unique<OutputReopen>(jsonlFile.file, *options.jsonlPath, false);
    }
    std::unique_ptr<ConsoleSink> console;
    if (!options.quiet) {
        console = std::make_unique<ConsoleSink>(stdout);
    }
    std::unique_ptr<WindowReportSink> report;
    if (options.reportPath) {
        report = std::make_unique<WindowReportSink>(*options.reportPath, options.windowSeconds.value_or(3600.0),
                                                    options.events);
    }
    LiveOutputs out;
    for (RowSink* s : std::initializer_list<RowSink*>{log.get(), jsonl.get(), console.get(), served, report.get()}) {
        if (s != nullptr) {
            out.sinks.push_back(s);
        }
    }
    EventFeed feed(options.events, out.sinks, run.fps);
    out.feed = &feed;
    std::vector<OutputReopen*> reopen;
    for (OutputReopen* r : {logReopen.get(), jsonlReopen.get()}) {
        if (r != nullptr) {
            reopen.push_back(r);
        }
    }
    watch.setReopen(reopen);
    for (RowSink* s : out.sinks) {
        s->begin(run);
    }

    RunEnding ending;
    const int inputStatus = watch.watch(run, out, jsonl.get(), &ending);
    if (ending.interrupted) {
        note(std::string("stopped by ") + (ending.signal == SIGTERM ? "SIGTERM" : "SIGINT") + " after " +
             std::to_string(ending.outcome.frames) + " frames");
    } else if (ending.outcome.end == RunEnd::EndOfInput) {
        note(url + ": the stream ended after " + std::to_string(ending.outcome.frames) + " frames");
    }
    for (RowSink* s : out.sinks) {
        s->end(outputEnding(ending));
    }
    bool writeFailed = false;
    for (RowSink* s : out.sinks) {
        const std::string failure = s->failure();
        if (!failure.empty()) {
            note("write error on " + failure);
            writeFailed = true;
        }
    }
    for (OutputReopen* r : reopen) {
        if (!r->failure().empty()) {
            note(r->failure());
            writeFailed = true;
        }
    }
    if (ending.interrupted) {
        return 128 + ending.signal;
    }
    if (writeFailed) {
        return STATUS_WRITE_ERROR;
    }
    if ((console != nullptr && console->readerGone()) || (jsonlToStdout && jsonl->readerGone())) {
        return STATUS_PIPE_CLOSED;
    }
    return inputStatus;
}
