/*
 * Measures a frame's columns in one step and turns them into its row in a second. measure() writes
 * a value, a status and any carry bytes into a FrameWork and changes nothing in the object itself;
 * finish() reads that record along with state_ and last_, then saves the finished row as the new
 * last_. The carry offsets are fixed in the constructor, so both steps find an indicator's bytes
 * at the same place.
 */
#include "analysis/frameWork.h"

namespace {

// Each carry size is rounded up to a multiple of this, which keeps the offsets multiples of 64:
// 100 bytes take (100 + 63) / 64 * 64 = 128.
constexpr uint64_t CARRY_ALIGN = 64;

}  // namespace

RunIndicators::RunIndicators(const RunParams& run, bool extras) : run_(run), extras_(extras) {
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const Indicator& ind = INDICATORS[static_cast<size_t>(c)];
        if (ind.makeState != nullptr) {
            state_[static_cast<size_t>(c)] = ind.makeState(run_);
        }
        carryOffset_[static_cast<size_t>(c)] = carryTotal_;
        if (ind.carryBytes != nullptr) {
            carryTotal_ += (ind.carryBytes(run_) + CARRY_ALIGN - 1) / CARRY_ALIGN * CARRY_ALIGN;
        }
    }
}

RunIndicators::~RunIndicators() {
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const Indicator& ind = INDICATORS[static_cast<size_t>(c)];
        if (ind.freeState != nullptr) {
            ind.freeState(state_[static_cast<size_t>(c)]);
        }
    }
}

void RunIndicators::measure(const Image* frame, const Image* previous, Scratch& scratch, Scratch& shared,
                            FrameWork& work) const {
    // Reset once per frame, because the statistics must last through the whole column loop;
    // `scratch` is reset before each measure instead.
    shared.reset();
    const SharedStats stats = sharedStats(frame, previous, &shared);
    const BlockStats& blocks8 = stats.blocks8;
    const FrameEnergies* rowEnergies = stats.haveEnergies ? &stats.energies : nullptr;
    const FrameDifferences& differences = stats.differences;
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const size_t k = static_cast<size_t>(c);
        const Indicator& ind = INDICATORS[k];
        // The status is set even here: a record that served an earlier frame would otherwise show
        // finish() that frame's status.
        if (ind.measure == nullptr) {
            work.status[k] = Measured::Status::Value;
            work.row.value[k] = 0.0;
            continue;
        }
        scratch.reset();
        const FrameInput in{frame,    previous,   &scratch, work.carry + carryOffset_[k], &blocks8, rowEnergies,
                            previous != nullptr ? &differences : nullptr};
        const Measured m = ind.measure(in);
        work.status[k] = m.status;
        work.row.value[k] = m.value;
    }
    if (extras_) {
        work.row.extra = measureExtras(frame, previous, &blocks8, previous != nullptr ? &differences : nullptr);
    }
}

bool RunIndicators::finish(FrameWork& work, int32_t frameIndex, Row& out, int* failedColumn) {
    work.row.frame = frameIndex;
    work.row.kept = 0;
    // Failures are found before an ordered part runs, so returning false leaves state_, last_ and
    // first_ untouched. A kept column 3 sets bit 1 << 3 = 8; on the first row, a kept value is the
    // 0.0 last_ starts with.
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const size_t k = static_cast<size_t>(c);
        if (work.status[k] == Measured::Status::Failed) {
            *failedColumn = c;
            return false;
        }
        if (work.status[k] == Measured::Status::Keep) {
            work.row.value[k] = last_.value[k];
            work.row.kept = static_cast<uint16_t>(work.row.kept | (1u << c));
        }
    }
    // Works in place in column order: an ordered part sees finished values to its left and still
    // measured or kept ones to its right.
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const size_t k = static_cast<size_t>(c);
        const Indicator& ind = INDICATORS[k];
        if (ind.ordered != nullptr) {
            const OrderedInput in{last_.value.data(), work.row.value.data(), work.carry + carryOffset_[k], first_};
            work.row.value[k] = ind.ordered(state_[k], in, run_);
        }
    }
    first_ = false;
    last_ = work.row;
    out = work.row;
    return true;
}
