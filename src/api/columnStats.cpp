// The column statistics of the public header, the library's own: the same arithmetic as its summaries.
#include <limits>

#include "lumaqc/lumaqc.h"
#include "report/columnSummary.h"

namespace {

// Keeps a running column summary in a struct the caller owns: each add loads the struct into a
// ColumnSummary, lets that type do the arithmetic, and stores the result back, so no state is held
// here. Init must come before the first add or mean, since both start from whatever the fields
// hold.
ColumnSummary summaryOf(const lumaqc_column_stats& s) {
    ColumnSummary c;
    c.measured = s.measured;
    c.nonFinite = s.non_finite;
    c.notMeasured = s.not_measured;
    c.min = s.min;
    c.max = s.max;
    c.sum = s.sum;
    return c;
}

void store(const ColumnSummary& c, lumaqc_column_stats* s) {
    s->measured = c.measured;
    s->non_finite = c.nonFinite;
    s->not_measured = c.notMeasured;
    s->min = c.min;
    s->max = c.max;
    s->sum = c.sum;
}

}  // namespace

extern "C" {

lumaqc_status lumaqc_column_stats_init(lumaqc_column_stats* stats) {
    if (stats == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    store(ColumnSummary{}, stats);
    return LUMAQC_OK;
}

lumaqc_status lumaqc_column_stats_add(lumaqc_column_stats* stats, double value) {
    if (stats == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    ColumnSummary c = summaryOf(*stats);
    c.add(value);
    store(c, stats);
    return LUMAQC_OK;
}

// NaN stands for a null pointer, because a plain double return has no room for a status.
double lumaqc_column_stats_mean(const lumaqc_column_stats* stats) {
    return stats == nullptr ? std::numeric_limits<double>::quiet_NaN() : summaryOf(*stats).mean();
}

}  // extern "C"
