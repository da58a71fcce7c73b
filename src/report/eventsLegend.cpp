// The legend of the detectors: each one's rule in a line, with the settings in force.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "report/events.h"
#include "report/eventsBlocking.h"
#include "report/eventsBlur.h"
#include "report/eventsFreeze.h"
#include "report/eventsRules.h"

namespace {

// The legend's words for a detector's relative rules.
std::string relativeRule(const EventOptions& o, const std::string& name) {
    // With baselines off the whole tail stays empty, the merging note included, so the legend line
    // ends after the fixed threshold's words.
    if (o.baselineFrames <= 0) {
        return "";
    }
    const std::string base = " over the last " + std::to_string(o.baselineFrames) + " frames";
    std::string text;
    // Table order is sentence order: a joint rule reads "and" with whatever came before it, so its
    // row has to stay directly after its partner's and can't be a detector's first row, which
    // starts with ", or" even when joint. Blockiness thus reads as two single rules, then a pair:
    // A or B or C and D.
    for (const RelativeRule& r : RELATIVE_RULES) {
        if (name != r.detector) {
            continue;
        }
        // An extra of -1 means the detector's own column and must not reach the array index.
        const std::string what = r.extra >= 0 ? EXTRA_NAMES[static_cast<size_t>(r.extra)] : "the value";
        // The relative floor is stored as a share and printed as a percentage, 0.35 as 35%; a rule
        // with no such share leaves that part out.
        text += (text.empty() ? ", or " : r.joint ? " and " : " or ") + what + (r.direction > 0 ? " above" : " below") +
                " its median" + base + " by " + formatNumber(o.baselineMargin) + " deviations and at least " +
                formatNumber(r.floorAbs) + (r.floorRel > 0.0 ? " and " + formatNumber(r.floorRel * 100.0) + "%" : "");
    }
    // These branches match on the detector's name as spelled in both tables; a renamed detector
    // would lose its extra conditions here without any error.
    if (!text.empty() && name == "blur") {
        text += BlurReturn::rule(BlurSteps::longest(o.baselineFrames)) +
                ", not when it comes with fast motion (a camera's motion blur)" +
                BlurSteps::rule(runFrames(COL_BLUR, o), BlurSteps::longestStep(o.baselineFrames),
                                std::max(BlurSteps::longest(o.baselineFrames), BlurSteps::REFERENCE),
                                BlurSteps::longest(o.baselineFrames) / 2);
    } else if (!text.empty() && name == "noise") {
        // This restates judgeNoise in words. The levels come from the constants, but "twice" is
        // plain text here and a literal 2.0 there, so the two change together. With a median of 2
        // and still_change at 1, TemporalAct has to pass both 4 and 2 + 3 * 1 = 5 before the frame
        // is held back.
        text += " (the value alone only above " + formatNumber(NOISE_LEAST) + "; with still_change not while an interlace"
                " run is open or field_comb reads " + formatNumber(EventTracker::COMB_LEVEL) + " or more, within " +
                std::to_string(o.eventGap) + " frames after another detector's event); no rule and not the threshold on a"
                " frame whose value was kept, nor while TemporalAct is over twice its median from before the picture started"
                " to change so and over " + formatNumber(NOISE_MOTION) + " times still_change above it (a camera starting"
                " to move over texture)";
    } else if (!text.empty() && name == "blockiness") {
        // The last argument is a whole-number fifth of the baseline, at least 1: 50 frames give
        // 10, and 4 frames give 1 instead of 0.
        text += ", not during a blur event or a step of its rule, nor when the departure began gradually, on a cut, "
                "after a black or a repeated frame, on the frame a coded freeze repeats or inside it (after a repeat or "
                "in a freeze the fixed threshold neither), among a flicker's swings (its first ones "
                "included), on or right after another detector's event or in a fade that takes detail away (Contrast "
                "and SpatialAct falling together by " + formatNumber(FadeWatch::STEP * 100.0) + "% from four frames "
                "back to two back and again to this one; such a fade, or one that rises so, neither lets the fixed "
                "threshold open a run nor keeps one that is not yet an event); an event long enough holds while the "
                "departure reads a quarter of the way" +
                BlockBox::rule(std::max(o.thresholdFrames, BlockBox::LEAST), std::max<int32_t>(o.baselineFrames / 5, 1));
    } else if (!text.empty() && name == "interlace") {
        // "First two frames" follows the sinceRest_ count in judgeInterlace: two unread rows set
        // it to 0, the next readable rows make it 1 and 2, and the third is free again. The
        // quarter of COMB_LEVEL is likewise the one tested there.
        text += " or at " + formatNumber(EventTracker::COMB_LEVEL) + " or more whatever the median" +
                ", not during a noise, blocking or flicker event nor with Noise half its margin above its median, nor on a shot"
                " that combs from its cut on in a programme whose field_comb median was already " +
                formatNumber(EventTracker::COMB_LEVEL / 4.0) + " or more or too short to tell (unless an event is open), nor below " +
                formatNumber(EventTracker::COMB_LEVEL) + " opening one on the first two frames after the picture rested "
                "(field_comb unread on two frames or more); a frame with field_comb at " +
                formatNumber(EventTracker::COMB_ALONE) + " or more is an event by itself";
    }
    // Detectors with no row in the relative table, such as block_loss and slice, return an empty
    // string here and get no merging note.
    return text + (text.empty() ? "" : "; events up to " + std::to_string(o.eventGap) + " frames apart merged");
}

}  // namespace

std::vector<DetectorInfo> detectors(const EventOptions& o) {
    std::vector<DetectorInfo> list = blackAndFreezeDetectors(o);
    // A NaN Exposure swing drops the flicker line even when a mean luma swing is set.
    if (!std::isnan(o.flickerSwing)) {
        // Mean luma leads whenever its swing is set; Exposure then follows in brackets, or
        // vanishes when its swing is 0.
        const std::string swing =
            std::isnan(o.flickerMeanSwing)
                ? "Exposure jumps by at least " + formatNumber(o.flickerSwing) + " levels"
                : "mean luma jumps by at least " + formatNumber(o.flickerMeanSwing) + " levels" +
                      (o.flickerSwing > 0.0 ? " (Exposure by " + formatNumber(o.flickerSwing) + ")" : "");
        const std::string own = o.baselineFrames > 0 ? " and by more than their median over the last " +
                                                           std::to_string(o.baselineFrames) + " frames and " +
                                                           formatNumber(o.baselineMargin) + " deviations"
                                                     : "";
        list.push_back({"flicker", swing + own + " between frames, jumps at most " + std::to_string(o.flickerGap) +
                                       " frames apart (twice that after a one-frame flash) changing direction at least " +
                                       std::to_string(o.flickerReversals) + " times"});
    }
    for (const ThresholdDetector& t : THRESHOLDS) {
        // The table row names the option through a member pointer, so the legend reads the setting
        // of that row without a case per detector.
        const double threshold = o.*t.threshold;
        // NaN skips the whole entry, relative rules included.
        if (std::isnan(threshold)) {
            continue;
        }
        // The span clause appears when the span exceeds the run. Interlace with thresholdFrames 5
        // runs min(5, 2) = 2 and spans min(5, 3) = 3, so it is printed; with 2 both are 2 and it
        // is not. Blockiness with thresholdFrames 3 prints 5 frames while baselines are on, and 3
        // otherwise.
        list.push_back({t.name, std::string(COLUMNS[static_cast<size_t>(t.column)].jsonName) +
                                    (t.below ? " below " : " above ") + formatNumber(threshold) +
                                    (t.column == COL_INTERLACE ? " while field_comb is " + formatNumber(COMB_SOME) + " or more" : "") +
                                    " on at least " +
                                    std::to_string(runFrames(t.column, o)) + " frame(s) in a row (not black)" +
                                    (spanFrames(t.column, o) > runFrames(t.column, o)
                                         ? ", the event spanning " + std::to_string(spanFrames(t.column, o)) +
                                               " frames at least (confirmed by then or as it closes)"
                                         : "") +
                                    relativeRule(o, t.name)});
    }
    return list;
}

