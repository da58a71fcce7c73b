/*
 * Turns the facts of a stopped run into at most one line of text. inputEndingNotes walks a table
 * of predicate and text pairs and stops at the first match, so a narrow rule has to stand above
 * the broader ones it overlaps. An interrupted run or one stopped by its sink matches no rule and
 * gives an empty list.
 */
#include "run/endingNotes.h"

#include <cstring>

namespace {

// Why a run that analysed no frame had nothing to analyse.
std::string nothingToAnalyse(const InputEnding& f) {
    // The + 1 makes an input that ends exactly at the start frame count as past the end: with
    // 100-byte frames and start 3, 300 bytes hold frames 0 to 2 only.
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

// Complete is included so that a run that finishes with zero frames still gets an explanation.
bool endedEarly(const InputEnding& f) {
    const RunEnd end = f.outcome.end;
    return end == RunEnd::EndOfInput || end == RunEnd::Incomplete || end == RunEnd::Complete;
}

struct EndingNote {
    bool (*applies)(const InputEnding&);
    std::string (*line)(const InputEnding&);
};

// The zero-frame rule comes first because an input cut inside its first frame would also match the
// incomplete-frame rules.
const EndingNote ENDING_NOTES[] = {
    {[](const InputEnding& f) { return f.outcome.frames == 0 && (f.count != 0 || f.requested < 0) && endedEarly(f); },
     nothingToAnalyse},
    // A stream read without a count needs whole frames, so its message counts every byte.
    {[](const InputEnding& f) { return f.outcome.end == RunEnd::Incomplete && f.stream && f.count < 0; },
     [](const InputEnding& f) {
         return "frame " + std::to_string(f.outcome.failedFrame) + " is incomplete (" +
                std::to_string(f.streamFrameBytes) + " of " + std::to_string(f.frameBytes) +
                " bytes read); analysis stops here";
     }},
    {[](const InputEnding& f) { return f.outcome.end == RunEnd::Incomplete; },
     [](const InputEnding& f) {
         return "frame " + std::to_string(f.outcome.failedFrame) + " is incomplete (" +
                std::to_string(f.outcome.read.bytes) + " of " + std::to_string(f.lumaBytes) +
                " luma bytes read); analysis stops here";
     }},
    {[](const InputEnding& f) { return f.outcome.end == RunEnd::EndOfInput && f.count >= 0; },
     [](const InputEnding& f) {
         // `failedFrame` is the first frame that could not be had, so 120 is reported as ended
         // after frame 119.
         return "the input ended after frame " + std::to_string(f.outcome.failedFrame - 1) + "; analysis stops here";
     }},
    {[](const InputEnding& f) { return f.outcome.end == RunEnd::ReadError; },
     [](const InputEnding& f) {
         return "read error at frame " + std::to_string(f.outcome.failedFrame) + " of " + f.input + ": " +
                std::strerror(f.outcome.read.error);
     }},
};

}  // namespace

std::vector<std::string> inputEndingNotes(const InputEnding& facts) {
    for (const EndingNote& rule : ENDING_NOTES) {
        if (rule.applies(facts)) {
            return {rule.line(facts)};
        }
    }
    return {};
}
