// The blockiness detector's box: a short section of blocks cut in from a coarser coding. It steps away
// from the programme's level within a frame, stays there and steps back within a frame, however short it
// is; the programme's own blocking (a blocky source's as its content changes, a coder's intra frames)
// comes and goes over frames, or with a normal frame or two between its blocky ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct BlockBox {
    // Departures of Blockiness and grid_steps together (their joint rule), in units of the opening level:
    // the least that opens a box, that holds it, and below which a row reads normal; the least step in
    // and out.
    static constexpr double OPEN = 0.4;
    static constexpr double HOLD = 0.3;
    static constexpr double NORMAL = 0.3;
    static constexpr double STEP = 0.3;
    // Judged rows in a row reading normal before a box.
    static constexpr int32_t BEFORE = 3;
    // The fewest frames of a box, whatever the threshold detectors' run: a coder's intra frame and the
    // frame predicted from it can read as blocky as a section for two frames.
    static constexpr int32_t LEAST = 3;
    // The row after a box reads back within this share of the box's mean rise above the row before it: a
    // section cut in and out gives the programme back as it was.
    static constexpr double RETURN = 0.3;
    // The legend's words for the rule: boxes of `minFrames` to `maxFrames` frames.
    static std::string rule(int32_t minFrames, int32_t maxFrames);

    bool open = false;
    int32_t first = 0;
    int32_t last = 0;
    int32_t normal = 0;      // judged rows in a row reading normal, up to BEFORE
    double previous = -1.0;  // the departure on the row before (-1: unjudged)
    double before = 0.0;     // on the row before the box
    double sum = 0.0;        // the box's departures added up
    double top = 0.0;        // its largest departure
    double peak = 0.0;       // its lowest Blockiness
};

// A fade or a dissolve of the whole picture: Contrast and SpatialAct moving the same way, each by STEP of
// its value at least, from four frames back to two back and again from there to this frame. A coder
// cannot predict a fade and codes it coarsely; the detail a fade takes away lowers Blockiness as blocks
// do, over several frames, and the detail one brings up raises it. A section of blocks flattens the
// detail in one frame and leaves the contrast where it was.
struct FadeWatch {
    static constexpr double STEP = 0.05;
    // The next row's Contrast and SpatialAct; `consecutive`: it follows the row before.
    void push(double contrast, double spatial, bool consecutive);
    bool fading() const { return direction_ != 0; }
    bool flattening() const { return direction_ < 0; }  // the fade takes detail away

private:
    std::array<double, 5> contrast_{};
    std::array<double, 5> spatial_{};
    int32_t count_ = 0;  // consecutive rows pushed, up to 5
    int direction_ = 0;  // +1: the fade brings detail up, -1: it takes it away, 0: no fade
};
