#include "app/ending.h"

#include <csignal>
#include <cstring>

namespace {

// Why a run that analysed no frame had nothing to analyse.
std::string nothingToAnalyse(const RunFacts& f) {
    if (f.start > 0 && f.inputBytes < f.start * f.frameBytes + 1) {
        return "nothing to analyse: start frame " + std::to_string(f.start) + " is past the end of the input (" +
               std::to_string(f.inputBytes / f.frameBytes) + " whole frames)";
    }
    if (f.inputBytes == 0) {
        return "nothing to analyse: the input is empty";
    }
    return "nothing to analyse: the input is shorter than one frame (" + std::to_string(f.inputBytes) + " of " +
           std::to_string(f.frameBytes) + " bytes)";
}

bool endedEarly(const RunFacts& f) {
    const RunEnd end = f.outcome.end;
    return end == RunEnd::EndOfInput || end == RunEnd::Incomplete || end == RunEnd::Complete;
}

// How the run ended short of what was asked: the first row that applies gives the note. A compressed
// input's notes come from its decoder.
struct EndingNote {
    bool (*applies)(const RunFacts&);
    std::vector<std::string> (*lines)(const RunFacts&);
};

const EndingNote ENDING_NOTES[] = {
    {[](const RunFacts& f) { return f.interrupted; },
     [](const RunFacts& f) {
         return std::vector<std::string>{std::string("stopped by ") + stopSignalName(f.signal) + " after " +
                                         std::to_string(f.outcome.frames) + " frames"};
     }},
    {[](const RunFacts& f) { return f.decoded; }, [](const RunFacts& f) { return f.decodedNotes; }},
    {[](const RunFacts& f) { return f.outcome.frames == 0 && (f.count != 0 || f.requested < 0) && endedEarly(f); },
     [](const RunFacts& f) { return std::vector<std::string>{nothingToAnalyse(f)}; }},
    // A stream read without a count needs whole frames, so its message counts every byte.
    {[](const RunFacts& f) { return f.outcome.end == RunEnd::Incomplete && f.stream && f.count < 0; },
     [](const RunFacts& f) {
         return std::vector<std::string>{"frame " + std::to_string(f.outcome.failedFrame) + " is incomplete (" +
                                         std::to_string(f.streamFrameBytes) + " of " + std::to_string(f.frameBytes) +
                                         " bytes read); analysis stops here"};
     }},
    {[](const RunFacts& f) { return f.outcome.end == RunEnd::Incomplete; },
     [](const RunFacts& f) {
         return std::vector<std::string>{"frame " + std::to_string(f.outcome.failedFrame) + " is incomplete (" +
                                         std::to_string(f.outcome.read.bytes) + " of " + std::to_string(f.lumaBytes) +
                                         " luma bytes read); analysis stops here"};
     }},
    {[](const RunFacts& f) { return f.outcome.end == RunEnd::EndOfInput && f.count >= 0; },
     [](const RunFacts& f) {
         return std::vector<std::string>{"the input ended after frame " + std::to_string(f.outcome.failedFrame - 1) +
                                         "; analysis stops here"};
     }},
    // With the console on, the read error's report is printed there instead.
    {[](const RunFacts& f) { return f.outcome.end == RunEnd::ReadError && !f.console; },
     [](const RunFacts& f) {
         return std::vector<std::string>{"read error at frame " + std::to_string(f.outcome.failedFrame) + " of " +
                                         f.input + ": " + std::strerror(f.outcome.read.error)};
     }},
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
    {[](const RunFacts& f) { return f.outcome.end == RunEnd::ReadError; },
     [](const RunFacts&) { return STATUS_REFUSED; }},
    {[](const RunFacts& f) { return !f.writeFailures.empty(); }, [](const RunFacts&) { return STATUS_WRITE_ERROR; }},
    {[](const RunFacts& f) { return f.readerGone; }, [](const RunFacts&) { return STATUS_PIPE_CLOSED; }},
    {[](const RunFacts&) { return true; }, [](const RunFacts& f) { return f.decodedStatus; }},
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
