/*
 * Draws one terminal line that is overwritten in place, starting from begin(), which sets the
 * clock and the expected count. Each row is counted, but the figures are recomputed only after the
 * redraw interval. On a shared terminal beforeRow() and row() work as a pair around the printed
 * row.
 */
#include "app/progressSink.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// Shortest gap between two redraws.
constexpr std::chrono::milliseconds REDRAW_INTERVAL{250};

// Fractions are cut off and hours are not wrapped into days: 3725.9 gives "1:02:05".
std::string clock(double seconds) {
    const auto s = static_cast<int64_t>(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64 ":%02d:%02d", s / 3600, static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

}  // namespace

ProgressSink::ProgressSink(FILE* out, bool sharesTerminal) : out_(out), sharesTerminal_(sharesTerminal) {}

void ProgressSink::beforeRow() {
    if (sharesTerminal_) {
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
    }
}

void ProgressSink::begin(const RunInfo& run) {
    expected_ = run.expected;
    started_ = Clock::now();
    draw(started_);
}

bool ProgressSink::row(const FrameRow&) {
    done_++;
    const Clock::time_point now = Clock::now();
    if (now - drawn_ >= REDRAW_INTERVAL) {
        draw(now);
    } else if (sharesTerminal_) {
        // beforeRow() has erased the line, so the last text is put back unchanged until a redraw
        // is due.
        std::fputs(line_.c_str(), out_);
        std::fflush(out_);
    }
    return true;
}

void ProgressSink::draw(Clock::time_point now) {
    drawn_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double rate = elapsed > 0.0 ? static_cast<double>(done_) / elapsed : 0.0;
    std::string line = "\rlumaqc: " + std::to_string(done_);
    if (expected_ >= 0) {
        line += " of " + std::to_string(expected_);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, " frames, %.1f fps, ", rate);
    line += buf;
    line += clock(elapsed) + " elapsed";
    // No rate, no estimate, which also avoids dividing by zero. With 25 of 100 frames done in 5 s,
    // the rate is 5 and 75 / 5 gives "0:00:15 left".
    if (expected_ >= 0 && rate > 0.0) {
        line += ", " + clock(static_cast<double>(expected_ - done_) / rate) + " left";
    }
    // Clears what a longer earlier line would leave behind on the right.
    line += "\033[K";
    line_ = line;
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
}

void ProgressSink::end(const OutputEnding&) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
}
