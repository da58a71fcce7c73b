#include "app/optionValues.h"

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// Decimal integer with nothing after the number, within the signed 32-bit range.
bool parseInt32(const char* text, int32_t* out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// A plain decimal number: leading blanks, an optional sign, digits with at most one point, an
// optional decimal exponent. Hexadecimal, inf and nan are not numbers here.
bool parseDecimal(const char* text, double* out) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (*p == '+' || *p == '-') {
        p++;
    }
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        p++;
        digits++;
    }
    if (*p == '.') {
        p++;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            p++;
            digits++;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') {
            p++;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            p++;
        }
    }
    if (*p != '\0') {
        return false;
    }
    *out = std::strtod(text, nullptr);
    return true;
}

// An event detector's threshold or tolerance: a plain decimal number, or "off" (stored as NaN).
std::string setThreshold(double& field, const char* option, const char* v) {
    if (std::strcmp(v, "off") == 0) {
        field = std::nan("");
        return {};
    }
    double x = 0.0;
    if (!parseDecimal(v, &x)) {
        return std::string("invalid --") + option + " '" + v + "': expected a decimal number or 'off'";
    }
    field = x;
    return {};
}

// An event detector's frame count, from 1 to `max`.
std::string setFrames(int32_t& field, const char* option, const char* v, int32_t max) {
    int32_t n = 0;
    if (!parseInt32(v, &n) || n < 1 || n > max) {
        return std::string("invalid --") + option + " '" + v + "': expected a whole number from 1 to " +
               std::to_string(max);
    }
    field = n;
    return {};
}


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
    if (!parseDecimal(v, &s) || !(s >= 0.1 && s <= 3600.0)) {
        return "invalid --loss-after '" + std::string(v) + "': expected seconds from 0.1 to 3600";
    }
    o.lossAfter = s;
    return {};
}

std::string setReconnectLimit(Options& o, const char* v) {
    int32_t n = 0;
    if (!parseInt32(v, &n) || n < 0) {
        return "invalid --reconnect-limit '" + std::string(v) + "': expected a whole number from 0 to 2147483647";
    }
    o.reconnectLimit = n;
    return {};
}
