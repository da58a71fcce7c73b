// Kernels: the loops where the time goes, each with a plain C++ version (name_c, the readable
// definition of its result) and faster versions (name_sse2, later name_avx2) that give the same
// bits on every input. One table, filled once at start-up from the CPU's features, says which
// version runs; the toolkit operations call through it.
//
// Setting the environment variable LUMAQC_DSP caps the level: `c` forces the plain versions,
// `sse2` stops at SSE2; an unknown value or a level the CPU lacks leaves the best one in use.
//
// Adding a kernel: declare name_c and its fast versions here, add a member to DspTable, fill it in
// dspTableFor, and add its comparison to tests/dsp_test.cpp (which fails until every member has one).
#pragma once

#include <cstdint>

#include "tools/definitions.h"

enum class DspLevel { C, SSE2, AVX2 };

// Block sums of a x n blocks added into 32-bit cells (wrapping); see blockSums.
void blockSums_c(const Image* src, Image32* sums, uint64_t a, uint64_t n);
void blockSums_sse2(const Image* src, Image32* sums, uint64_t a, uint64_t n);

// Frame sum and square sum; see sumAndSquareSum.
int64_t sumAndSquareSum_c(const Image* src, int64_t* sum, int64_t* squareSum);
int64_t sumAndSquareSum_sse2(const Image* src, int64_t* sum, int64_t* squareSum);

// Block sums, square sums and sample deviations; see calculateStdDevs.
void calculateStdDevs_c(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                        uint64_t n);
void calculateStdDevs_sse2(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                           uint64_t n);

// Root of the summed squared differences of two images; see temporalAct.
double temporalAct_c(const Image* a, const Image* b);
double temporalAct_sse2(const Image* a, const Image* b);

// Adds to each cell of values (its w and h give the grid of bs x bs blocks) the sum of the absolute
// differences between current and previous over that block, as a double; the row length is
// current's width. Partial blocks at the right and bottom are not read.
void blockAbsDiffs_c(const Image* current, const Image* previous, ImageDouble* values, int32_t bs);
void blockAbsDiffs_sse2(const Image* current, const Image* previous, ImageDouble* values, int32_t bs);

// Number of positions x < n where a[x] equals b[x].
uint64_t countEqual_c(const uint8_t* a, const uint8_t* b, uint64_t n);
uint64_t countEqual_sse2(const uint8_t* a, const uint8_t* b, uint64_t n);

struct DspTable {
    void (*blockSums)(const Image* src, Image32* sums, uint64_t a, uint64_t n);
    int64_t (*sumAndSquareSum)(const Image* src, int64_t* sum, int64_t* squareSum);
    void (*calculateStdDevs)(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                             uint64_t n);
    double (*temporalAct)(const Image* a, const Image* b);
    void (*blockAbsDiffs)(const Image* current, const Image* previous, ImageDouble* values, int32_t bs);
    uint64_t (*countEqual)(const uint8_t* a, const uint8_t* b, uint64_t n);
};

// The versions of one level; a level above what the build and the CPU offer gives the best they do.
DspTable dspTableFor(DspLevel level);

// Highest level this build and this CPU support.
DspLevel dspBestLevel();

// The level a LUMAQC_DSP value selects, given the best available (null or unknown: the best).
DspLevel dspLevelFromSetting(const char* setting, DspLevel best);

const char* dspLevelName(DspLevel level);

// The level and table in use, chosen on first use (before any analysis starts) and fixed after.
DspLevel dspActiveLevel();
const DspTable& dsp();
