/*
 * Carries the run's outputs from opening to hand-over. The opening step stops at the first refusal
 * and leaves what it has already opened in the members, where the drop step can still deal with
 * it. Once the run is accepted, the start steps empty the log and the JSON Lines file and wrap
 * their streams in sinks, so they must come after opening.
 */
#include "app/outputFiles.h"

std::string OutputFiles::open(const RunPlan& plan, const struct stat* input) {
    if (plan.logPath) {
        const std::string& path = *plan.logPath;
        logPath_ = path;
        log_ = openOutputFile(path, plan.logIsDefault, input);
        if (log_.sameAsInput) {
            return "the log " + path + " is the input file; nothing was written";
        }
        // Not a refusal: the run goes on without a log, and the descriptor stays negative, which
        // later steps test.
        if (log_.fd < 0) {
            logProblem_ = "cannot create the log " + path + ": " + log_.problem;
        }
    }
    const bool logOpened = log_.fd >= 0;
    if (plan.jsonlPath) {
        const std::string& path = *plan.jsonlPath;
        // Compares file identity, not spelling, so two different paths to one file are still
        // caught. Without an open log, log_.st describes nothing and is not consulted.
        if (logOpened && namesFile(path, log_.st)) {
            return "--jsonl " + path + " is the log file";
        }
        jsonlPath_ = path;
        jsonl_ = openOutputFile(path, false, input);
        if (jsonl_.sameAsInput) {
            return "the JSON Lines file " + path + " is the input file; nothing was written";
        }
        if (jsonl_.fd < 0) {
            return "cannot create the JSON Lines file " + path + ": " + jsonl_.problem;
        }
    }
    if (plan.reportPath) {
        const std::string& path = *plan.reportPath;
        if (logOpened && namesFile(path, log_.st)) {
            return "--report " + path + " is the log file";
        }
        if (jsonl_.fd >= 0 && namesFile(path, jsonl_.st)) {
            return "--report " + path + " is the JSON Lines file";
        }
        report_ = openReplacedFile(path, input);
        if (report_.sameAsInput) {
            return "the report " + path + " is the input file; nothing was written";
        }
        if (report_.file == nullptr) {
            return "cannot create the report " + path + ": " + report_.problem;
        }
    }
    return "";
}

std::unique_ptr<LogSink> OutputFiles::startLog() {
    if (log_.fd < 0) {
        return nullptr;
    }
    // A log that cannot be emptied is dropped at once, since the run may continue without it.
    if (!emptyOutputFile(&log_)) {
        logProblem_ = "cannot create the log " + logPath_ + ": " + log_.problem;
        dropOutputFile(&log_, logPath_);
        return nullptr;
    }
    return std::make_unique<LogSink>(log_.file, logPath_);
}

std::unique_ptr<JsonlSink> OutputFiles::startJsonl(std::string* refusal) {
    if (jsonl_.fd < 0) {
        return nullptr;
    }
    if (!emptyOutputFile(&jsonl_)) {
        *refusal = "cannot create the JSON Lines file " + jsonlPath_ + ": " + jsonl_.problem;
        return nullptr;
    }
    return std::make_unique<JsonlSink>(jsonl_.file, jsonlPath_, true);
}

ReplacedFile OutputFiles::takeReport() {
    const ReplacedFile file = report_;
    // Clearing the member passes ownership to the caller, so a later drop() no longer acts on this
    // report.
    report_ = ReplacedFile{};
    return file;
}

void OutputFiles::drop() {
    dropOutputFile(&log_, logPath_);
    dropOutputFile(&jsonl_, jsonlPath_);
    finishReplacedFile(&report_, false);
}
