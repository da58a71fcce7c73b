// Events as detector and interval, for tests that compare which events a set of rows gives.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "report/events.h"

struct Span {
    std::string detector;
    int32_t first;
    int32_t last;
    bool operator==(const Span&) const = default;
};

inline void PrintTo(const Span& s, std::ostream* os) { *os << s.detector << "[" << s.first << ".." << s.last << "]"; }

// The events of the named detectors (all of them when `only` is empty), in their order.
inline std::vector<Span> spansOf(const std::vector<Event>& events, const std::vector<std::string>& only = {}) {
    std::vector<Span> out;
    for (const Event& e : events) {
        bool wanted = only.empty();
        for (const std::string& name : only) {
            wanted = wanted || e.detector == name;
        }
        if (wanted) {
            out.push_back({e.detector, e.first, e.last});
        }
    }
    return out;
}

inline std::vector<Span> spans(const std::vector<Event>& events) { return spansOf(events); }
