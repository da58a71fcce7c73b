// An indicator described once: its columns in every output and how it is measured.
//
// Measuring has two parts. `measure` depends only on the frame and the one before it, so it may
// run for many frames at once on any worker, with that worker's scratch memory. `ordered`, where
// present, runs on the main thread in frame order after the frame's measures and may use the
// previous row and the indicator's own state kept across frames.
#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Edge in pixels of the square blocks of blockiness, exposure, blackout and flickering.
inline constexpr uint32_t BLOCKSIZE = 8;

// How a value prints: a double as it is, a 0/1 flag as an integer, or a level truncated toward
// zero to a signed 32-bit integer (exposure).
enum class ValueKind { Real, Flag, Truncated };

// What a measure returns: a value, or "keep the last value" (the previous row's, 0 before the
// first), or a failure that ends the run.
struct Measured {
    enum class Status { Value, Keep, Failed };
    Status status = Status::Value;
    double value = 0.0;

    static Measured of(double v) { return {Status::Value, v}; }
    static Measured keep() { return {Status::Keep, 0.0}; }
    static Measured failed() { return {Status::Failed, 0.0}; }
};

// The run's constants, as every part of an indicator sees them.
struct RunParams {
    uint64_t width;
    uint64_t height;
    double fps;
};

struct FrameInput {
    const Image* frame;
    const Image* previous;  // the frame before, null on the first analysed frame
    Scratch* scratch;       // the worker's memory, emptied before every frame
    void* carry;            // this frame's carryBytes bytes, handed on to `ordered`
    // The frame's 8x8 block statistics, computed once for all measures; null when the caller has
    // none, and a measure that uses them then computes its own.
    const BlockStats* blocks8 = nullptr;
    // The frame's row energy totals, likewise shared; null when the caller has none.
    const FrameEnergies* energies = nullptr;
    // The differences to the previous frame, likewise shared; null when the caller has none or there
    // is no previous frame.
    const FrameDifferences* differences = nullptr;
};

struct OrderedInput {
    const double* previous;  // the values of the row before, in column order (all 0 before the first)
    const double* current;   // this frame's values, every measured value filled in
    const void* carry;    // what this frame's measure left
    bool first;           // the first analysed frame of the run
};

// How to read a column, for people: the report's guide, `lumaqc --columns` and the column tables of
// the documentation. The typical values are medians [5th – 95th percentile] over 720x576 pans across
// four photographs, clean and impaired, from `make calibrate`; docs/calibration.md holds the full
// tables.
struct ColumnGuide {
    const char* title;     // the column's name for people
    const char* unit;
    const char* axis;      // short unit for the chart's vertical axis
    const char* worse;     // which direction means worse
    const char* clean;     // typical range on clean content
    const char* impaired;  // range under each impairment it responds to
    const char* blind;     // impairments it does not see
};

struct Indicator {
    const char* name;           // short name used in messages
    const char* jsonName;       // stable snake_case key of the JSON Lines output
    ValueKind kind;
    const char* consoleHeader;  // header text of the console column, separators included
    const char* logHeader;      // header text of the log column, separators included
    const char* consoleFormat;  // printf conversion and the separators after it
    const char* logFormat;

    // Per-frame part; null when the indicator has only an ordered part.
    Measured (*measure)(const FrameInput& in);
    // Bytes of per-frame memory the measure leaves for the ordered part; null for none.
    uint64_t (*carryBytes)(const RunParams& run);
    // State kept across frames; null for none. freeState releases what makeState made.
    void* (*makeState)(const RunParams& run);
    void (*freeState)(void* state);
    // In-order part giving the column's value; null when the measured value is the column's value.
    double (*ordered)(void* state, const OrderedInput& in, const RunParams& run);

    ColumnGuide guide;
};
