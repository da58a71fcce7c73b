/*
 * Keeps the running state of one channel behind a mutex and renders copies of it as Prometheus
 * text or JSON. The run's side calls begin, addRow, addEvent, setStatus and end, which change
 * `state_` or the ring of recent rows under the lock. A reader calls snapshot, which copies the
 * state and adds averages and the rows asked for, then passes the copy to a render function, so
 * formatting text never holds the lock. Rows are numbered from 1 by `seq_`, which lets a reader
 * ask only for those after the last one it has.
 */
#include "serve/metricsState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "text/json.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Open events kept at most; a detector has one open at a time, so this is never reached in practice.
constexpr size_t OPEN_EVENTS_MAX = 64;

// A sample value as Prometheus writes it: shortest round-trip decimal, NaN, +Inf, -Inf.
std::string sampleValue(double v) {
    // The special values are spelled out because to_chars would write "nan" and "inf" instead of
    // the names used here.
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "+Inf" : "-Inf";
    }
    // The shortest round-trip form of a double takes at most 24 characters, so the buffer cannot
    // run out and the error code needs no check.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Appends the HELP and TYPE lines of a family.
void family(std::string& out, const char* name, const char* type, const char* help) {
    // The help text is written as it stands, so it must hold no line break or backslash. Call this
    // once per name, before that name's samples.
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Appends one sample: name{channel="...",KEY="VALUE"} value.
void sample(std::string& out, const char* name, const std::string& channel, const char* key,
            const std::string& keyValue, const std::string& value) {
    // `channel` must arrive already escaped, since renderMetrics escapes it once for all samples,
    // while `keyValue` is escaped here. Escaping the channel again would double its backslashes.
    out += name;
    out += "{channel=\"";
    out += channel;
    out += '"';
    if (key != nullptr) {
        out += ',';
        out += key;
        out += "=\"";
        out += escapeLabelValue(keyValue);
        out += '"';
    }
    out += "} ";
    out += value;
    out += '\n';
}

// Whether the library counts `v` as a measured value (finite, and not the -1 of a skipped frame).
bool measured(double v) {
    // Feeding one value to the library's own accumulator keeps the rule for what counts as
    // measured in one place: the count comes back as 1 or 0.
    lumaqc_column_stats one;
    lumaqc_column_stats_init(&one);
    lumaqc_column_stats_add(&one, v);
    return one.measured == 1;
}

// The frame an open event has reached: the last analysed frame, or its own last if later.
int32_t reached(const MetricsSnapshot& s, const lumaqc_event& e) { return std::max(e.last_frame, s.lastFrame); }

std::string eventJson(const MetricsSnapshot& s, const EventChange& c) {
    const bool open = c.state == EventChange::State::Open;
    // The change is copied because an open event's last frame is moved forward for display only.
    // An event open from frame 100 with last frame 110, while the run is at 130, is shown as 100
    // to 130: 31 frames, or 1.24 s at 25 fps.
    lumaqc_event e = c.event;
    if (open) {
        e.last_frame = reached(s, e);
    }
    // Start and duration at the run's rate, as the library computes an event's: an open event is
    // shown up to the last row.
    JsonObject o;
    o.string("detector", e.detector)
        .string("state", open ? "open" : "closed")
        .integer("first", e.first_frame)
        .integer("last", e.last_frame)
        .number("start", e.first_frame / s.fps)
        .number("duration", (static_cast<double>(e.last_frame) - e.first_frame + 1.0) / s.fps)
        .number("peak", e.peak)
        .number("stream_time", c.streamTime)
        .number("wall_time", c.wallTime);
    return o.str();
}

std::string eventsArray(const MetricsSnapshot& s, const std::vector<EventChange>& list) {
    std::string out = "[";
    for (size_t k = 0; k < list.size(); k++) {
        if (k > 0) {
            out += ',';
        }
        out += eventJson(s, list[k]);
    }
    return out + "]";
}

}  // namespace

std::string channelFromInput(const std::string& input) {
    if (input == "-" || input.empty()) {
        return "stdin";
    }
    const size_t scheme = input.find("://");
    if (scheme != std::string::npos) {
        // scheme://[user@]host[:port][/path][?query]: the host and port, or the path when there is no host.
        std::string rest = input.substr(scheme + 3);
        // The query goes first, so that a slash or @ inside it is not taken for the end of the
        // host or of the user part.
        rest = rest.substr(0, rest.find_first_of("?#"));
        const size_t slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        // The last @ ends the user part, so an earlier @ within that part is dropped along with
        // it.
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            authority = authority.substr(at + 1);
        }
        if (!authority.empty()) {
            return authority;
        }
        // With an empty host the path is named like a plain file: a rest of /dir/clip.ts recurses
        // with dir/clip.ts and gives "clip". The argument is shorter each time, so the recursion
        // ends.
        return slash == std::string::npos ? input : channelFromInput(rest.substr(slash + 1));
    }
    std::string name = input;
    // Trailing slashes would leave an empty last component; the size test keeps a lone "/" as it
    // is.
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash + 1 < name.size()) {
        name = name.substr(slash + 1);
    }
    const size_t dot = name.rfind('.');
    // Only the last extension is cut, so a.b.ts becomes a.b, and a leading dot is kept so that
    // .clip does not become empty.
    if (dot != std::string::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return name;
}

std::string escapeLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); i++) {
        const char c = value[i];
        const auto u = static_cast<unsigned char>(c);
        // Multi-byte sequences are copied whole. Where utf8Length gives 0, that one byte is
        // replaced by U+FFFD and the scan resumes at the next byte, so one bad byte does not
        // swallow the text after it.
        if (u >= 0x80) {
            const size_t n = utf8Length(std::string_view(value).substr(i));
            if (n == 0) {
                out += "\xEF\xBF\xBD";
            } else {
                out.append(value, i, n);
                // The loop's own i++ supplies the last step: a three-byte sequence advances by 2
                // here and 1 there.
                i += n - 1;
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Ring positions are remainders by `capacity_`, so a capacity of 0 is raised to 1.
MetricsState::MetricsState(std::string channel, std::vector<std::string> detectors, size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)) {
    state_.channel = std::move(channel);
    state_.detectors = std::move(detectors);
    for (const std::string& d : state_.detectors) {
        state_.eventsTotal[d] = 0;
    }
    // NaN marks a column as having no value yet, where 0 would read as a measurement. The ring
    // takes its full size here, and addRow only overwrites slots.
    state_.last.fill(NaN);
    ring_.resize(capacity_);
}

void MetricsState::begin(const RunInfo& run) {
    const std::lock_guard<std::mutex> lock(mutex_);
    state_.started = true;
    state_.input = run.input;
    state_.fps = run.fps;
    state_.width = run.width;
    state_.height = run.height;
}

void MetricsState::addRow(const lumaqc_row& row) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Row number n lives in slot (n - 1) % capacity, the mapping snapshot reads back. With
    // capacity 3, rows 1 to 4 go to slots 0, 1, 2 and 0, so row 4 replaces row 1. The increment
    // has to follow the write.
    ring_[static_cast<size_t>(seq_ % static_cast<int64_t>(capacity_))] = row;
    seq_++;
    state_.frames++;
    state_.lastFrame = row.frame;
    std::copy(row.value, row.value + LUMAQC_COLUMN_COUNT, state_.last.begin());
}

void MetricsState::addEvent(const EventChange& change) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string& detector = change.event.detector;
    // The comparison is by text, and at most one open entry per detector is kept.
    auto open = std::find_if(state_.open.begin(), state_.open.end(),
                             [&](const EventChange& c) { return c.event.detector == detector; });
    if (change.state == EventChange::State::Open) {
        // A repeated Open replaces the entry without counting, so the total counts events and not
        // updates.
        if (open != state_.open.end()) {
            *open = change;  // the same event told again
            return;
        }
        if (state_.open.size() == OPEN_EVENTS_MAX) {
            state_.open.erase(state_.open.begin());
        }
        state_.open.push_back(change);
        state_.eventsTotal[detector]++;
        return;
    }
    // An event told open was counted then, so closing it only removes the entry.
    if (open != state_.open.end()) {
        state_.open.erase(open);
    } else {
        state_.eventsTotal[detector]++;  // closed without having been told open
    }
    // The oldest closed event makes room before the new one is added, so the list stays within
    // RECENT_EVENTS and runs from oldest to newest.
    if (state_.recent.size() == RECENT_EVENTS) {
        state_.recent.erase(state_.recent.begin());
    }
    state_.recent.push_back(change);
}

void MetricsState::setStatus(const LiveStatus& status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    state_.haveStatus = true;
    state_.status = status;
    // A rate or width that is not positive leaves the earlier one in place; the rate matters most,
    // as the renderers divide by it. Height follows the width's test.
    if (status.fps > 0.0) {
        state_.fps = status.fps;
    }
    if (status.width > 0) {
        state_.width = status.width;
        state_.height = status.height;
    }
}

void MetricsState::end(const OutputEnding& ending) {
    const std::lock_guard<std::mutex> lock(mutex_);
    state_.ended = true;
    state_.ending = endingName(ending);
}

MetricsSnapshot MetricsState::snapshot(int64_t since, size_t maxRows) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    MetricsSnapshot s = state_;
    // With `seq_` 10 and capacity 4, `held` is 4 and `oldest` is 6, so rows 7 to 10 can be read.
    // rowAt is valid only for numbers above `oldest` and up to `seq_`.
    const int64_t held = std::min<int64_t>(seq_, static_cast<int64_t>(capacity_));
    const int64_t oldest = seq_ - held;  // sequence number before the oldest row held
    const auto rowAt = [&](int64_t n) -> const lumaqc_row& {
        return ring_[static_cast<size_t>((n - 1) % static_cast<int64_t>(capacity_))];
    };
    // The short average: one second of frames at the run's rate.
    const double perSecond = std::isfinite(s.fps) && s.fps > 0.0 ? std::round(s.fps) : 1.0;
    // The window cannot exceed the rows held: at 29.97 fps it is 30 rows, or 12 if only 12 have
    // arrived. An unusable rate was replaced by 1 above, because converting NaN to an integer is
    // undefined.
    const int64_t window =
        std::min<int64_t>(held, static_cast<int64_t>(std::clamp(perSecond, 1.0, double(AVERAGE_MAX_FRAMES))));
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        lumaqc_column_stats sum;
        lumaqc_column_stats_init(&sum);
        for (int64_t n = seq_ - window + 1; n <= seq_; n++) {
            lumaqc_column_stats_add(&sum, rowAt(n).value[c]);
        }
        s.average[c] = lumaqc_column_stats_mean(&sum);
    }
    // The request is clamped to what the ring holds. With `seq_` 10 and capacity 4, a `since` of 8
    // gives rows 9 and 10, 2 gives rows 7 to 10, and 50 gives none.
    int64_t from = std::min(std::max(since, oldest), seq_);
    // When too many rows remain, the newest are kept and the older ones skipped.
    if (seq_ - from > static_cast<int64_t>(maxRows)) {
        from = seq_ - static_cast<int64_t>(maxRows);
    }
    // The reader gets the starting point actually used; if it is larger than the one asked for,
    // rows in between were left out.
    s.since = from;
    s.rows.reserve(static_cast<size_t>(seq_ - from));
    for (int64_t n = from + 1; n <= seq_; n++) {
        s.rows.push_back(rowAt(n));
    }
    return s;
}

std::string renderMetrics(const MetricsSnapshot& s) {
    const std::string channel = escapeLabelValue(s.channel);
    std::string out;
    out.reserve(8192);
    const auto counter = [&](const char* name, const char* help, int64_t v) {
        family(out, name, "counter", help);
        sample(out, name, channel, nullptr, {}, std::to_string(v));
    };
    counter("lumaqc_frames_analysed_total", "Frames analysed since the run started.", s.frames);
    counter("lumaqc_frames_skipped_total", "Frames dropped unanalysed because analysis could not keep up.",
            s.haveStatus ? s.status.framesSkipped : 0);
    counter("lumaqc_decode_errors_total", "Packets or frames the decoder rejected.",
            s.haveStatus ? s.status.decodeErrors : 0);

    family(out, "lumaqc_signal_up", "gauge", "1 while frames arrive, 0 while the input's signal is lost.");
    // Until a status arrives the signal is taken to be up. The || binds before the ?:, so both
    // conditions choose the text together.
    sample(out, "lumaqc_signal_up", channel, nullptr, {}, !s.haveStatus || s.status.signal ? "1" : "0");

    // With no frame analysed there is no last frame to give a time for, so the family is left out
    // instead of showing 0.
    if (s.frames > 0) {
        family(out, "lumaqc_stream_time_seconds", "gauge", "Stream time of the last analysed frame.");
        sample(out, "lumaqc_stream_time_seconds", channel, nullptr, {},
               sampleValue(static_cast<double>(s.lastFrame) / s.fps));
    }
    if (s.haveStatus) {
        family(out, "lumaqc_stream_lag_seconds", "gauge",
               "How far the last analysed frame's stream time is behind the wall clock.");
        sample(out, "lumaqc_stream_lag_seconds", channel, nullptr, {}, sampleValue(s.status.lagSeconds));
    }

    // Indicator values that were not measured (NaN, or -1 where the column marks a frame it skips)
    // have no sample at all.
    family(out, "lumaqc_indicator_value", "gauge", "The last analysed frame's value of each indicator it measured.");
    if (s.frames > 0) {
        for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
            if (measured(s.last[c])) {
                sample(out, "lumaqc_indicator_value", channel, "indicator", lumaqc_column_name(c),
                       sampleValue(s.last[c]));
            }
        }
    }
    family(out, "lumaqc_indicator_average", "gauge",
           "Mean of each indicator's measured values over the last second of frames.");
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        if (measured(s.average[c])) {
            sample(out, "lumaqc_indicator_average", channel, "indicator", lumaqc_column_name(c),
                   sampleValue(s.average[c]));
        }
    }

    // Configured detectors come first in their own order. Names seen only in events follow, so
    // their series are not lost.
    std::vector<std::string> detectors = s.detectors;
    for (const auto& [name, total] : s.eventsTotal) {
        if (std::find(detectors.begin(), detectors.end(), name) == detectors.end()) {
            detectors.push_back(name);
        }
    }
    const auto openOf = [&](const std::string& d) -> const EventChange* {
        for (const EventChange& c : s.open) {
            if (c.event.detector == d) {
                return &c;
            }
        }
        return nullptr;
    };
    family(out, "lumaqc_events_open", "gauge", "Events open now, by detector.");
    for (const std::string& d : detectors) {
        sample(out, "lumaqc_events_open", channel, "detector", d, openOf(d) != nullptr ? "1" : "0");
    }
    family(out, "lumaqc_event_open_seconds", "gauge",
           "Stream time the open event of each detector has lasted so far, 0 when none is open.");
    for (const std::string& d : detectors) {
        const EventChange* c = openOf(d);
        double seconds = 0.0;
        if (c != nullptr) {
            // Both end frames count, hence the + 1, and `reached` lets the duration grow with each
            // row even when the event itself is not told again.
            seconds = static_cast<double>(reached(s, c->event) - c->event.first_frame + 1) / s.fps;
        }
        sample(out, "lumaqc_event_open_seconds", channel, "detector", d, sampleValue(seconds));
    }
    family(out, "lumaqc_events_total", "counter", "Events that opened since the run started, by detector.");
    for (const std::string& d : detectors) {
        const auto it = s.eventsTotal.find(d);
        sample(out, "lumaqc_events_total", channel, "detector", d,
               std::to_string(it == s.eventsTotal.end() ? 0 : it->second));
    }
    return out;
}

std::string renderEventsJson(const MetricsSnapshot& s) {
    JsonObject o;
    o.string("channel", s.channel)
        .integer("last_frame", s.lastFrame)
        .raw("open", eventsArray(s, s.open))
        .raw("recent", eventsArray(s, s.recent));
    return o.str() + "\n";
}

std::string renderLiveJson(const MetricsSnapshot& s) {
    std::string names = "[";
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        names += (c > 0 ? "," : "") + jsonString(lumaqc_column_name(c));
    }
    names += "]";
    std::string rows = "[";
    int64_t n = s.since;
    for (const lumaqc_row& r : s.rows) {
        // Numbers restart from `since`, so the first row is since + 1 and is the one written
        // without a leading comma. Each row is an array of its number, its frame and then the
        // values in the order of "indicators".
        n++;
        rows += (n > s.since + 1 ? ",[" : "[") + std::to_string(n) + "," + std::to_string(r.frame);
        for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
            rows += ",";
            rows += jsonNumber(r.value[c]);
        }
        rows += "]";
    }
    rows += "]";
    JsonObject o;
    o.string("channel", s.channel)
        .string("input", s.input)
        .number("fps", s.fps)
        .integer("width", s.width)
        .integer("height", s.height)
        .integer("frames", s.frames)
        .integer("last_frame", s.lastFrame)
        .boolean("ended", s.ended)
        .string("end", s.ending)
        .boolean("signal", !s.haveStatus || s.status.signal)
        .integer("frames_skipped", s.haveStatus ? s.status.framesSkipped : 0)
        .integer("decode_errors", s.haveStatus ? s.status.decodeErrors : 0);
    if (s.haveStatus) {
        o.number("lag", s.status.lagSeconds);
    } else {
        // The key stays present without a status, and null keeps an unknown lag apart from a lag
        // of 0.
        o.null("lag");
    }
    // "seq" is the number of the last row sent, or "since" itself when there are none. Passing it
    // as the next `since` yields only newer rows.
    o.raw("indicators", names)
        .integer("since", s.since)
        .integer("seq", s.since + static_cast<int64_t>(s.rows.size()))
        .raw("rows", rows)
        .raw("open", eventsArray(s, s.open))
        .raw("recent", eventsArray(s, s.recent));
    return o.str() + "\n";
}
