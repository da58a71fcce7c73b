// The kernel tables the kernel tests compare against the plain versions.
#pragma once

#include <gtest/gtest.h>

#include "tools/dsp.h"

// Runs check with the table of every level above the plain one that this CPU supports, each under a
// trace naming the level.
template <typename Check>
void forEachFastLevel(Check check) {
    for (DspLevel level : {DspLevel::SSE2, DspLevel::AVX2, DspLevel::AVX512}) {
        if (level > dspBestLevel()) {
            break;
        }
        SCOPED_TRACE(dspLevelName(level));
        check(dspTableFor(level));
    }
}
