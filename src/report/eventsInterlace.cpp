// Interlace beyond the programme's own level: a share of combing moving samples that progressive
// pictures do not reach departs even before the baseline has frames enough (a shot that barely moved
// before its woven fields), and still gives way to the detector's other rules (noise, blocking, a
// shot that combs from its cut on).
#include <algorithm>

#include "report/events.h"

void EventTracker::combLevel(Judgement& now, const Row& row) {
    const double comb = row.extra[EXTRA_FIELD_COMB];
    if (now.eligible && comb >= COMB_LEVEL / 2.0) {
        now.departure = std::max(now.departure, comb / COMB_LEVEL);
    }
}
