/*
 * Builds JSON text: numbers, quoted strings and the members of an object. Bytes of 0x80 and above
 * pass through unchanged, so text must already be UTF-8 for the result to be valid JSON.
 */
#include "app/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string jsonNumber(double v) {
    if (!std::isfinite(v)) {
        return "null";
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
    // A text_ longer than one character already holds a member, so a comma must separate the new
    // one.
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += jsonString(key);
    text_ += ':';
    text_ += json;
    return *this;
}
