#include "report/eventsBlur.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "report/events.h"
#include "tools/definitions.h"

namespace {

std::string percent(double share) { return std::to_string(static_cast<int>(std::lround(share * 100.0))) + "%"; }

}  // namespace

double BlurSteps::departure(double blur, double detail, double texture, double refBlur, double refDetail,
                            double refTexture) {
    if (!(refBlur > 0.0) || !(refDetail > 0.0)) {
        return -1.0;
    }
    const double rise = (blur / refBlur - 1.0) / BLUR_RISE;
    const double loss = (1.0 - detail / refDetail) / DETAIL_LOSS;
    // Blur that wipes out grain or fine texture halves the detail for the picture's contrast (a fade
    // lowers both), while Blur, which then reads what edges are left, moves either way: the collapse
    // counts while it lasts, at its full level.
    const double collapse = refTexture > 0.0 ? (1.0 - texture / refTexture) / DETAIL_COLLAPSE : -1.0;
    return collapse >= 1.0 ? std::max(std::min(rise, loss), collapse) : std::min(rise, loss);
}

std::string BlurSteps::rule(int32_t minFrames, int32_t maxFrames) {
    return ", or a step within a frame: the value " + percent(BLUR_RISE) + " above and SpatialAct " +
           percent(DETAIL_LOSS) + " below their medians over the " + std::to_string(REFERENCE) +
           " frames before in the shot (held at half that), or SpatialAct over Contrast " + percent(DETAIL_COLLAPSE) +
           " below its median (held while it is, Blur over the step not below its median), grid_steps not " +
           percent(GRID_RISE - 1.0) +
           " up with it (coarser coding), TemporalAct below " + percent(MOTION_FALL) +
           " of its median after the first frame (or below " + formatNumber(STILL_LEVELS) + "), back within " +
           std::to_string(std::max(maxFrames, minFrames)) + " frames after at least " + std::to_string(minFrames) +
           " (known when the picture comes back, not merged; a freeze of a moving picture starts its reference afresh); neither"
           " rule opens on another detector's event or in its gap (a freeze aside), the relative rule nor for " +
           std::to_string(maxFrames / 2) + " frames after it (a coder settling)";
}

void BlurSteps::restart() {
    blur_ = RollingBaseline(REFERENCE);
    detail_ = RollingBaseline(REFERENCE);
    texture_ = RollingBaseline(REFERENCE);
    grid_ = RollingBaseline(REFERENCE);
    motion_ = RollingBaseline(REFERENCE);
    open_ = false;
}

void BlurSteps::learn(const Row& row) {
    blur_.push(printedValue(row, COL_BLUR));
    detail_.push(printedValue(row, COL_SPATIAL_ACTIVITY));
    texture_.push(printedValue(row, COL_SPATIAL_ACTIVITY) / printedValue(row, COL_CONTRAST));
    grid_.push(row.extra[EXTRA_GRID_STEPS]);
    motion_.push(printedValue(row, COL_TEMPORAL_ACT));
}

void BlurSteps::add(const Row& row, bool judged, bool busy, bool repeated,
                    const std::function<bool(int32_t, int32_t)>& covered, std::vector<Event>& confirmed) {
    const double blur = printedValue(row, COL_BLUR);
    const double detail = printedValue(row, COL_SPATIAL_ACTIVITY);
    const double texture = detail / printedValue(row, COL_CONTRAST);
    // A moving picture that stops is frozen: its copies are no step, and no reference for the frames
    // after. A still shot's copies are its own normal.
    const bool frozen = repeated && motion_.size() > 0 && motion_.median() > STILL_LEVELS;
    if (!judged || busy || frozen || !std::isfinite(blur) || !std::isfinite(detail)) {
        restart();
        return;
    }
    if (!open_) {
        if (blur_.size() < REFERENCE || detail_.size() < REFERENCE) {
            learn(row);
            return;
        }
        const double d = departure(blur, detail, texture, blur_.median(), detail_.median(), texture_.median());
        // Coarser coding softens the picture and makes its blocks stand out; a blurred source makes
        // them fainter. NaN (a flat picture) says neither.
        const bool coarser = grid_.size() > 0 && row.extra[EXTRA_GRID_STEPS] > GRID_RISE * grid_.median();
        if (d < 1.0 || coarser) {
            learn(row);
            return;
        }
        open_ = true;
        stepMotion_ = RollingBaseline(maxFrames_ + 1);
        first_ = last_ = row.frame;
        length_ = 1;
        peak_ = blur;
        strength_ = d - 1.0;
        stepBlur_ = RollingBaseline(maxFrames_ + 1);
        stepBlur_.push(blur);
        refBlur_ = blur_.median();
        refDetail_ = detail_.median();
        refTexture_ = texture_.median();
        refMotion_ = motion_.median();
        return;
    }
    const double d = departure(blur, detail, texture, refBlur_, refDetail_, refTexture_);
    if (d >= 0.5) {
        length_++;
        last_ = row.frame;
        peak_ = std::max(peak_, blur);
        strength_ = std::max(strength_, d - 1.0);
        stepBlur_.push(blur);
        // The first blurred frame differs from the sharp one before it.
        stepMotion_.push(printedValue(row, COL_TEMPORAL_ACT));
        // Too long for a section: the programme's own new level, which the reference learns afresh.
        if (length_ > maxFrames_) {
            restart();
        }
        return;
    }
    // The picture is back.
    // A one-frame step has no frame after its first to judge the motion by.
    const bool slower = stepMotion_.size() == 0 || stepMotion_.median() <= std::max(MOTION_FALL * refMotion_, STILL_LEVELS);
    const bool softer = stepBlur_.median() >= refBlur_;
    if (length_ >= std::max<int32_t>(minFrames_, 1) && slower && softer && !covered(first_, last_)) {
        confirmed.push_back(Event{"blur", first_, last_, peak_, runConfidence(strength_, length_, minFrames_)});
    }
    open_ = false;
    learn(row);
}

std::string BlurReturn::rule(int32_t longest) {
    return " (known when Blur comes back within " + percent(RETURN) + " of its rise over that median, within " +
           std::to_string(longest) + " frames of the first, unless the fixed threshold passes)";
}

void BlurReturn::follow(int32_t frame, double blur, bool opening, bool held, bool fixed, double reference) {
    if (!std::isfinite(blur) || blur == -1.0) {
        return;
    }
    if (opening) {
        held_ = RollingBaseline(longest_ + 1);
        first_ = frame;
        reference_ = reference;
        // Without a reference (the fixed threshold opened the event early on) nothing can come back.
        confirmed_ = !std::isfinite(reference);
    }
    const bool soon = frame - first_ <= longest_;
    if (opening || held) {
        confirmed_ = confirmed_ || fixed;
        if (soon) {
            held_.push(blur);
        }
    } else if (soon && held_.size() > 0 && blur <= reference_ + RETURN * (held_.median() - reference_)) {
        confirmed_ = true;
    }
}

void EventTracker::trackBlurSteps(const Row& row, bool judged, bool busy, bool repeated, const Event* run,
                                  bool runIsEvent, std::vector<Event>& out) {
    if (run != nullptr && runIsEvent && blurReturn_.confirmed()) {
        blurEventFirst_ = run->first;
        blurEventLast_ = run->last;
    }
    // A step that comes back within the relative rule's event confirms that event, which holds it.
    const auto covered = [this, run](int32_t first, int32_t last) {
        if (run != nullptr && run->first <= last && run->last >= first) {
            blurReturn_.confirm();
            return true;
        }
        return blurEventLast_ >= first && blurEventFirst_ <= last;
    };
    // An event known on this row is reported opened now and closed on the next row (or at the end):
    // every event opens on a row before the one that closes it.
    closeBlurStep(out);
    std::vector<Event> known;
    blurSteps_.add(row, judged && printedValue(row, COL_BLUR) != -1.0, busy, repeated, covered, known);
    for (const Event& e : known) {
        if (opened_ != nullptr) {
            opened_->push_back(e);
        }
        heldStep_ = e;
    }
}

void EventTracker::closeBlurStep(std::vector<Event>& out) {
    if (heldStep_.has_value()) {
        out.push_back(*heldStep_);
        heldStep_.reset();
    }
}
