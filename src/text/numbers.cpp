#include "text/numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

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
