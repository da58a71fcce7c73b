/*
 * Turns the text of an option into a field of Options: each setter parses into a local and assigns
 * only once the range check has passed, so a rejected value leaves the field as it was.
 */
#include "app/optionValues.h"

#include "text/numbers.h"

std::string setFrameCount(std::optional<int32_t>& field, const char* option, const char* v) {
    int32_t n = 0;
    if (!parseInt32(v, &n) || n < 0) {
        return std::string("invalid --") + option + " '" + v + "': expected a whole number from 0 to 2147483647";
    }
    field = n;
    return {};
}

// The live options' values.
std::string setLiveUrl(Options& o, const char* v) {
    if (*v == '\0') {
        return "invalid --live '': expected a URL, or '-' for standard input";
    }
    o.live = v;
    return {};
}

std::string setLossAfter(Options& o, const char* v) {
    double s = 0.0;
    // The range is tested negated so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!parseDecimal(v, &s) || !(s >= 0.1 && s <= 3600.0)) {
        return "invalid --loss-after '" + std::string(v) + "': expected seconds from 0.1 to 3600";
    }
    o.lossAfter = s;
    return {};
}

// 0 is a real limit here, distinct from the field's default of -1.
std::string setReconnectLimit(Options& o, const char* v) {
    int32_t n = 0;
    if (!parseInt32(v, &n) || n < 0) {
        return "invalid --reconnect-limit '" + std::string(v) + "': expected a whole number from 0 to 2147483647";
    }
    o.reconnectLimit = n;
    return {};
}
