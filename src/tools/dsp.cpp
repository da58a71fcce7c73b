/*
 * Chooses which implementation of each pixel routine runs and hands the choice out as a table of
 * functions. On first use the table accessor asks for the active level, which combines a setting
 * from the environment with what the processor reports; the table is then filled from plain C
 * upwards, each higher level replacing the entries it has its own version of. Level and table are
 * each computed once and kept for the rest of the process, so the environment variable must be set
 * before the first call.
 */
#include "tools/dsp.h"

#include <cstdlib>
#include <cstring>

DspTable dspTableFor(DspLevel level) {
    // The initialiser is positional: its order must match the field order of DspTable, and two
    // swapped entries of the same signature would still compile. Every field starts with a C
    // version, so a routine that no level replaces stays callable.
    DspTable t{blockSums_c,        sumAndSquareSum_c, calculateStdDevs_c, temporalAct_c,
               blockAbsDiffs_c,    blockDiffs8_c,     combedBlocks_c,     sobelRowEnergy_c,
               robertsRowEnergy_c, squaredStepSum_c,  sumAbsDiff_c,       rowEnergies_c,      rowEnergiesRows_c, edgeColumnSteps_c,
               kernelRow3x3_c,     edgeCandidates_c,   directedSteps_c,    edgeCandidatesAndSteps_c,    absSteps_c,         robertsRowMagnitudes_c,
               stepsByPhase8_c,    evenColumnAbsDiff_c, fieldVotesRow_c,    minMax32_c,         robertsAboveMask_c, crossRunsDown_c, deviationBins8_c, firstOutside32_c, repeatCounts16_c, blockResiduals8_c};
#if defined(__SSE2__)
    // The comparisons need the levels to be ordered from C up to AVX512. Routines not replaced
    // here, such as minMax32, stay on C at this level.
    if (level >= DspLevel::SSE2) {
        t.blockSums = blockSums_sse2;
        t.sumAndSquareSum = sumAndSquareSum_sse2;
        t.calculateStdDevs = calculateStdDevs_sse2;
        t.temporalAct = temporalAct_sse2;
        t.blockAbsDiffs = blockAbsDiffs_sse2;
        t.blockDiffs8 = blockDiffs8_sse2;
        t.combedBlocks = combedBlocks_sse2;
        t.sobelRowEnergy = sobelRowEnergy_sse2;
        t.robertsRowEnergy = robertsRowEnergy_sse2;
        t.squaredStepSum = squaredStepSum_sse2;
        t.sumAbsDiff = sumAbsDiff_sse2;
        t.rowEnergies = rowEnergies_sse2;
        t.rowEnergiesRows = rowEnergiesRows_sse2;
        t.edgeColumnSteps = edgeColumnSteps_sse2;
        t.kernelRow3x3 = kernelRow3x3_sse2;
        t.edgeCandidates = edgeCandidates_sse2;
        t.directedSteps = directedSteps_sse2;
        t.edgeCandidatesAndSteps = edgeCandidatesAndSteps_sse2;
        t.absSteps = absSteps_sse2;
        t.robertsRowMagnitudes = robertsRowMagnitudes_sse2;
    }
    // The processor is asked again because a caller may pass any level; AVX512 requested on an
    // AVX2 machine takes this block and skips the next. blockSums is not replaced and keeps its
    // SSE2 version.
    if (level >= DspLevel::AVX2 && dspBestLevel() >= DspLevel::AVX2) {
        t.sumAndSquareSum = sumAndSquareSum_avx2;
        t.calculateStdDevs = calculateStdDevs_avx2;
        t.temporalAct = temporalAct_avx2;
        t.blockAbsDiffs = blockAbsDiffs_avx2;
        t.blockDiffs8 = blockDiffs8_avx2;
        t.combedBlocks = combedBlocks_avx2;
        t.sobelRowEnergy = sobelRowEnergy_avx2;
        t.robertsRowEnergy = robertsRowEnergy_avx2;
        t.squaredStepSum = squaredStepSum_avx2;
        t.sumAbsDiff = sumAbsDiff_avx2;
        t.rowEnergies = rowEnergies_avx2;
        t.rowEnergiesRows = rowEnergiesRows_avx2;
        t.edgeColumnSteps = edgeColumnSteps_avx2;
        t.kernelRow3x3 = kernelRow3x3_avx2;
        t.edgeCandidates = edgeCandidates_avx2;
        t.directedSteps = directedSteps_avx2;
        t.edgeCandidatesAndSteps = edgeCandidatesAndSteps_avx2;
        t.absSteps = absSteps_avx2;
        t.robertsRowMagnitudes = robertsRowMagnitudes_avx2;
        t.stepsByPhase8 = stepsByPhase8_avx2;
        t.evenColumnAbsDiff = evenColumnAbsDiff_avx2;
        t.fieldVotesRow = fieldVotesRow_avx2;
        t.minMax32 = minMax32_avx2;
        t.robertsAboveMask = robertsAboveMask_avx2;
        t.crossRunsDown = crossRunsDown_avx2;
        t.deviationBins8 = deviationBins8_avx2;
        t.blockResiduals8 = blockResiduals8_avx2;
        t.repeatCounts16 = repeatCounts16_avx2;
        t.firstOutside32 = firstOutside32_avx2;
    }
    // Replaces only a few entries; the others keep what the AVX2 block stored, so this block must
    // come after it.
    if (level >= DspLevel::AVX512 && dspBestLevel() >= DspLevel::AVX512) {
        t.rowEnergiesRows = rowEnergiesRows_avx512;
        t.absSteps = absSteps_avx512;
        t.blockDiffs8 = blockDiffs8_avx512;
        t.repeatCounts16 = repeatCounts16_avx512;
        t.edgeColumnSteps = edgeColumnSteps_avx512;
        t.calculateStdDevs = calculateStdDevs_avx512;
        t.blockResiduals8 = blockResiduals8_avx512;
    }
#else
    (void)level;
#endif
    return t;
}

DspLevel dspBestLevel() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Both features are required: a processor with avx512f but no avx512bw drops to the AVX2 test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        return DspLevel::AVX512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return DspLevel::AVX2;
    }
    if (__builtin_cpu_supports("sse2")) {
        return DspLevel::SSE2;
    }
#endif
    return DspLevel::C;
}

// The setting can lower the level but never raise it above best: with best AVX2, "sse2" gives SSE2
// and "avx512" gives AVX2. Matching is exact and case-sensitive, so "AVX2" or an empty string
// counts as unknown and gives best.
DspLevel dspLevelFromSetting(const char* setting, DspLevel best) {
    if (setting == nullptr) {
        return best;
    }
    const DspLevel levels[] = {DspLevel::C, DspLevel::SSE2, DspLevel::AVX2, DspLevel::AVX512};
    for (DspLevel level : levels) {
        if (std::strcmp(setting, dspLevelName(level)) == 0) {
            return level < best ? level : best;
        }
    }
    return best;
}

const char* dspLevelName(DspLevel level) {
    switch (level) {
        case DspLevel::C:
            return "c";
        case DspLevel::SSE2:
            return "sse2";
        case DspLevel::AVX2:
            return "avx2";
        case DspLevel::AVX512:
            return "avx512";
    }
    return "c";
}

DspLevel dspActiveLevel() {
    // An unset variable arrives as null and selects the best level. Initialisation of a local
    // static runs once, even when several threads arrive together.
    static const DspLevel level = dspLevelFromSetting(std::getenv("LUMAQC_DSP"), dspBestLevel());
    return level;
}

const DspTable& dsp() {
    static const DspTable table = dspTableFor(dspActiveLevel());
    return table;
}
