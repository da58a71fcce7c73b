// The run's output files, from the plan: each is opened and checked (it is not the input, nor
// another output) before any is emptied, so a refused run leaves every file as it was.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/jsonlSink.h"
#include "app/logSink.h"
#include "app/runPlan.h"
#include "files/outputFile.h"

class OutputFiles {
public:
    // Opens the log, the JSON Lines file and the report the plan names, in that order. Returns the
    // refusal that stops the run, "" when it may go on; a log that cannot be created only leaves
    // logProblem(). `input` is the input's identity, or null when it is no file to protect.
    std::string open(const RunPlan& plan, const struct stat* input);

    // Why the log could not be created, "" when it was (or none was asked for).
    const std::string& logProblem() const { return logProblem_; }

    // Empties the log and gives its sink; null when there is no log or it cannot be emptied (then
    // logProblem() says why).
    std::unique_ptr<LogSink> startLog();

    // Empties the JSON Lines file and gives its sink; null with `refusal` set when it cannot be
    // emptied. Null with no refusal when the plan writes none.
    std::unique_ptr<JsonlSink> startJsonl(std::string* refusal);

    // Hands over the report file opened for the run.
    ReplacedFile takeReport();

    // Removes the outputs this run created and has not handed over.
    void drop();

private:
    OpenedFile log_;
    std::string logPath_;
    std::string logProblem_;
    OpenedFile jsonl_;
    std::string jsonlPath_;
    ReplacedFile report_;
};
