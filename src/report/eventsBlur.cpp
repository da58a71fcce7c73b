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

std::string BlurSteps::rule(int32_t minFrames, int32_t maxFrames, int32_t gradualFrames, int32_t settling) {
    return ", or a step within a frame: the value " + percent(BLUR_RISE) + " above and SpatialAct " +
           percent(DETAIL_LOSS) + " below their medians over the " + std::to_string(REFERENCE) +
           " frames before in the shot (held at half that), or SpatialAct over Contrast " + percent(DETAIL_COLLAPSE) +
           " below its median (held while it is, Blur over the step not below its median), SpatialAct over Contrast " +
           percent(TEXTURE_LOSS) + " below its median and Contrast above " + percent(CONTRAST_KEPT) +
           " of its median as it opens (blur takes detail, not light), grid_steps not " +
           percent(GRID_RISE - 1.0) +
           " up with it (coarser coding), TemporalAct below " + percent(MOTION_FALL) + " of its median over the " +
           std::to_string(REFERENCE) + " frames after the first (or below " + formatNumber(STILL_LEVELS) +
           "), back within " + std::to_string(std::max(maxFrames, minFrames)) + " frames after at least " +
           std::to_string(minFrames) +
           " (known when the picture comes back: within half the opening level, or, once it has held " +
           std::to_string(REFERENCE) + " frames, sharper in one frame than its last " + std::to_string(REFERENCE) +
           " by the opening level, the only way back after " + std::to_string(gradualFrames) + " frames; held over a cut once it is " + std::to_string(minFrames) +
           " frames long, the new shot's frames then the level it steps back from, unless it reads as sharp as the old"
           " one (then no event); not merged; Contrast not " +
           percent(CONTRAST_RISE - 1.0) + " up on the frame before as it opens (a cut: the reference starts"
           " afresh, as on a freeze of a moving picture, but only the first of cuts in a row: the camera starting"
           " to move); another detector's run or a freeze's repeats neither hold nor end it, its event ends it,"
           " nor does a noise run that is no event yet); neither"
           " rule opens on another detector's event or in its gap (a freeze aside), the relative rule nor for " +
           std::to_string(settling) + " frames after it (a coder settling)";
}

void BlurSteps::Reference::learn(const Row& row) {
    blur.push(printedValue(row, COL_BLUR));
    detail.push(printedValue(row, COL_SPATIAL_ACTIVITY));
    texture.push(printedValue(row, COL_SPATIAL_ACTIVITY) / printedValue(row, COL_CONTRAST));
    grid.push(row.extra[EXTRA_GRID_STEPS]);
    lastContrast = printedValue(row, COL_CONTRAST);
    contrast.push(lastContrast);
    motion.push(printedValue(row, COL_TEMPORAL_ACT));
}

double BlurSteps::Reference::departure(double b, double d, double t, bool back) const {
    if (back) {
        return blur.size() == 0 ? -1.0 : BlurSteps::departure(blur.median(), detail.median(), texture.median(), b, d, t);
    }
    return BlurSteps::departure(b, d, t, blur.median(), detail.median(), texture.median());
}

bool BlurSteps::Reference::coarser(const Row& row) const {
    return grid.size() > 0 && row.extra[EXTRA_GRID_STEPS] > GRID_RISE * grid.median();
}

bool BlurSteps::Reference::newPicture(const Row& row) const {
    return printedValue(row, COL_CONTRAST) > CONTRAST_RISE * lastContrast;
}

bool BlurSteps::Reference::detailAlone(const Row& row) const {
    // A flat picture (Contrast 0, or not measured) says neither.
    const double c = printedValue(row, COL_CONTRAST);
    return !(printedValue(row, COL_SPATIAL_ACTIVITY) / c > (1.0 - TEXTURE_LOSS) * texture.median()) &&
           !(c < CONTRAST_KEPT * contrast.median());
}

void BlurSteps::restart() {
    before_ = Reference();
    within_ = Reference();
    open_ = false;
    cutInside_ = false;
}

void BlurSteps::open(const Row& row, double departure, const Reference& reference) {
    const double blur = printedValue(row, COL_BLUR);
    refBlur_ = reference.blur.median();
    refDetail_ = reference.detail.median();
    refTexture_ = reference.texture.median();
    refMotion_ = reference.motion.median();
    open_ = true;
    cutInside_ = false;
    within_ = Reference();
    within_.learn(row);
    stepRows_.clear();
    remember(row);
    stepMotion_ = RollingBaseline(REFERENCE);
    stepBlur_ = RollingBaseline(maxFrames_ + 1);
    stepBlur_.push(blur);
    first_ = last_ = row.frame;
    length_ = 1;
    peak_ = blur;
    strength_ = departure - 1.0;
}

void BlurSteps::remember(const Row& row) {
    if (stepRows_.size() == static_cast<size_t>(REFERENCE)) {
        stepRows_.pop_front();
    }
    stepRows_.push_back(row);
}

void BlurSteps::hold(const Row& row, double departure) {
    const double blur = printedValue(row, COL_BLUR);
    length_++;
    last_ = row.frame;
    peak_ = std::max(peak_, blur);
    strength_ = std::max(strength_, departure - 1.0);
    stepBlur_.push(blur);
    within_.learn(row);
    remember(row);
    // The first blurred frame differs from the sharp one before it.
    if (stepMotion_.size() < REFERENCE) {
        stepMotion_.push(printedValue(row, COL_TEMPORAL_ACT));
    }
    // Too long for a section: the programme's own new level, which the reference learns afresh.
    if (length_ > maxFrames_) {
        restart();
    }
}

void BlurSteps::close(bool sudden, const std::function<bool(int32_t, int32_t)>& covered,
                      std::vector<Event>& confirmed) {
    // A one-frame step has no frame after its first to judge the motion by.
    const bool slower = stepMotion_.size() == 0 || stepMotion_.median() <= std::max(MOTION_FALL * refMotion_, STILL_LEVELS);
    const bool softer = stepBlur_.median() >= refBlur_;
    const bool section = length_ >= std::max<int32_t>(minFrames_, 1) && (sudden || length_ <= gradualFrames_);
    if (section && slower && softer) {
        if (!covered(first_, last_)) {
            confirmed.push_back(Event{"blur", first_, last_, peak_, runConfidence(strength_, length_, minFrames_)});
        }
    } else {
        // The programme's own change: its last frames are the level the next frames are judged against.
        for (const Row& r : stepRows_) {
            before_.learn(r);
        }
    }
    open_ = false;
    cutInside_ = false;
}

void BlurSteps::add(const Row& row, const Flags& flags, const std::function<bool(int32_t, int32_t)>& covered,
                    std::vector<Event>& confirmed) {
    const double blur = printedValue(row, COL_BLUR);
    const double detail = printedValue(row, COL_SPATIAL_ACTIVITY);
    const double texture = detail / printedValue(row, COL_CONTRAST);
    // A run of rows each far above the shot's motion is the camera starting to move, not cut after
    // cut: only its first starts the reference afresh, the moving frames after it are the reference.
    const bool cut = flags.cut && !lastCut_;
    lastCut_ = flags.cut;
    const bool frozen = flags.repeated && before_.motion.size() > 0 && before_.motion.median() > STILL_LEVELS;
    // Added noise raises the detail; a step that lowers it while Noise rises is blur that the noise
    // measure misreads: the noise run does not stop it.
    const bool blurredNoise = flags.noisy && std::isfinite(blur) && std::isfinite(detail) &&
                              (open_ || (before_.full() && before_.departure(blur, detail, texture, false) >= 1.0));
    const bool busy = flags.busy && !blurredNoise;
    if (!flags.judged || flags.impaired || !std::isfinite(blur) || !std::isfinite(detail) ||
        ((busy || frozen) && !open_) || (cut && !(open_ && length_ >= minFrames_))) {
        restart();
        return;
    }
    // Blur smooths the differences between frames, so a blurred section of a moving picture can
    // read as repeats; within a step they neither hold nor end it, as another detector's run.
    if (busy || frozen) {
        return;
    }
    if (!open_) {
        if (!before_.full()) {
            before_.learn(row);
            return;
        }
        const double d = before_.departure(blur, detail, texture, false);
        if (d >= 1.0 && before_.newPicture(row)) {  // a cut the shot's motion did not show
            before_ = Reference();
            before_.learn(row);
            return;
        }
        if (d < 1.0 || before_.coarser(row) || !before_.detailAlone(row)) {
            before_.learn(row);
            return;
        }
        open(row, d, before_);
        return;
    }
    const double d = departure(blur, detail, texture, refBlur_, refDetail_, refTexture_);
    if (cut) {
        if (d < 0.5) {  // the new shot as sharp as the old one was: the step cannot be told from it
            restart();
            before_.learn(row);
            return;
        }
        // The new shot's frames are the section's reference for the step back.
        within_ = Reference();
        cutInside_ = true;
        hold(row, 1.0);
        return;
    }
    // Back within half the opening level (not judged across a cut), or by a step back once the step
    // has held REFERENCE frames: a long section may outlast the programme's sharpness as it was. Past
    // gradualFrames only the step back makes it a section: an inserted one ends within a frame, the
    // programme's own soft passage comes back over several.
    const bool sudden = within_.full() && within_.departure(blur, detail, texture, true) >= 1.0;
    if (!sudden && (cutInside_ || d >= 0.5)) {
        hold(row, cutInside_ ? 1.0 : d);
        return;
    }
    close(sudden, covered, confirmed);
    before_.learn(row);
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

void EventTracker::trackBlurSteps(const Row& row, const BlurSteps::Flags& flags, const Event* run, bool runIsEvent,
                                  std::vector<Event>& out) {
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
    blurSteps_.add(row, flags, covered, known);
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
