// The interlace detector's rules beyond its baselines: a share of combing moving samples that
// progressive pictures do not reach departs even before the baseline has frames enough (a shot that
// barely moved before its woven fields), and what else combs the moving samples holds it back.
#include <algorithm>
#include <cmath>

#include "report/events.h"
#include "report/eventsRun.h"

void EventTracker::judgeInterlace(Judgement& now, const Row& row, bool open, bool combers) {
    const double comb = row.extra[EXTRA_FIELD_COMB];
    // A picture starting to move from rest moves by less than a sample at first: the few samples that
    // pass the motion gate are its steepest detail, which combs by its shape, less and less as more of
    // the picture moves. Woven fields comb more as it moves faster. Until the third row after a rest
    // (two rows or more with too little moving; a repeated frame of a cadence is one), combing below
    // the level that departs by itself opens no event.
    stillRows_ = std::isnan(comb) ? stillRows_ + 1 : 0;
    sinceRest_ = stillRows_ >= 2 ? 0 : sinceRest_ + 1;
    if (!open && sinceRest_ <= 2 && !(comb >= COMB_LEVEL)) {
        now.departure = std::min(now.departure, 0.0);
    }
    if (now.eligible && comb >= COMB_LEVEL / 2.0) {  // NaN (too little moved) never passes
        now.departure = std::max(now.departure, comb / COMB_LEVEL);
    }
    // While the noise or the blocking detector opens or holds an event (or Noise is half its margin
    // up), a departure neither opens nor holds one; nor while a group of brightness swings may be a
    // flicker: they move every sample in place and comb a coder's fine detail.
    now.suppressed = now.suppressed || combers || flicker_.open;
    // A shot that combs from its first frames in a programme that combed before it too is a source
    // filmed or mastered interlaced, its own normal: Interlace departing on a cut or the frame after
    // it opens no event until it has read normal for longer than the event gap. A progressive
    // programme (field_comb's level below a quarter of the level that departs by itself, with frames
    // enough to tell) does not turn interlaced at a cut: combing from there is woven fields. Woven
    // fields already reported before the cut go on across it: the same section, not the new shot's
    // own combing. Frames made unreadable (suppressed above) do not count as normal.
    const bool departs = now.departure >= 0.5;
    if (departs && sinceCut_ <= 1 && !open && !shotCombs_) {
        const RollingBaseline& level = interlace_->relatives.front().baseline;
        shotCombs_ = level.size() < std::max<int32_t>(options_.baselineMin, 1) || !(level.median() < COMB_LEVEL / 4.0);
    }
    shotNormal_ = departs ? 0 : now.suppressed ? shotNormal_ : shotNormal_ + 1;
    shotCombs_ = shotCombs_ && shotNormal_ <= std::max<int32_t>(options_.eventGap, 0);
    now.suppressed = now.suppressed || shotCombs_;
    now.alone = !now.suppressed && comb >= COMB_ALONE;
}
