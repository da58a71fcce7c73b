#include "app/ending.h"

#include <csignal>
#include <cstring>

namespace {

// How the run ended short of what was asked: the first row that applies gives the notes.
struct EndingNote {
    bool (*applies)(const RunFacts&);
    std::vector<std::string> (*lines)(const RunFacts&);
};

const EndingNote ENDING_NOTES[] = {
    {[](const RunFacts& f) { return f.interrupted; },
     [](const RunFacts& f) {
         return std::vector<std::string>{std::string("stopped by ") + stopSignalName(f.signal) + " after " +
                                         std::to_string(f.details.frames) + " frames"};
     }},
    // With the console on, a raw input's read error is reported there instead.
    {[](const RunFacts& f) { return !f.compressed && f.console && f.details.end == LUMAQC_END_READ_ERROR; },
     [](const RunFacts&) { return std::vector<std::string>{}; }},
    {[](const RunFacts&) { return true; }, [](const RunFacts& f) { return f.inputNotes; }},
};

// The exit status: the first row that applies wins, so a stop signal outranks a read error, which
// outranks a write error, which outranks a closed pipe, which outranks the decoder's status.
struct StatusRule {
    bool (*applies)(const RunFacts&);
    int (*status)(const RunFacts&);
};

const StatusRule STATUS_RULES[] = {
    {[](const RunFacts& f) { return f.interrupted || f.reportAbandoned; },
     [](const RunFacts& f) { return 128 + f.signal; }},
    {[](const RunFacts& f) { return f.details.end == LUMAQC_END_READ_ERROR; },
     [](const RunFacts&) { return STATUS_REFUSED; }},
    {[](const RunFacts& f) { return !f.writeFailures.empty(); }, [](const RunFacts&) { return STATUS_WRITE_ERROR; }},
    {[](const RunFacts& f) { return f.readerGone; }, [](const RunFacts&) { return STATUS_PIPE_CLOSED; }},
    {[](const RunFacts&) { return true; }, [](const RunFacts& f) { return static_cast<int>(f.details.decode_status); }},
};

}  // namespace

const char* stopSignalName(int signal) {
    return signal == SIGHUP ? "SIGHUP" : signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

std::vector<std::string> runNotes(const RunFacts& facts) {
    for (const EndingNote& rule : ENDING_NOTES) {
        if (rule.applies(facts)) {
            return rule.lines(facts);
        }
    }
    return {};
}

std::vector<std::string> outputNotes(const RunFacts& facts) {
    std::vector<std::string> notes;
    if (facts.reportAbandoned) {
        notes.push_back(std::string("stopped by ") + stopSignalName(facts.signal) + " while writing the report; " +
                        facts.reportPath + " was not written");
    }
    for (const std::string& failure : facts.writeFailures) {
        notes.push_back("write error on " + failure);
    }
    return notes;
}

int exitStatus(const RunFacts& facts) {
    for (const StatusRule& rule : STATUS_RULES) {
        if (rule.applies(facts)) {
            return rule.status(facts);
        }
    }
    return 0;
}
