/*
 * Turns doubles and byte strings into JSON text and appends members to an object's buffer. Keys go
 * through the same escaping as string values, which relies on the UTF-8 check to decide which
 * bytes are copied unchanged. Member values are appended as given, so they must already be valid
 * JSON.
 */
#include "text/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string jsonNumber(double v) {
    if (!std::isfinite(v)) {
        return "null";
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating null, so r.ptr marks the end.
    return std::string(buf, r.ptr);
}

size_t utf8Length(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        // F0 90 starts at U+10000, and F4 8F ends at U+10FFFF, the last code point.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first so that a truncated sequence is never read past its end.
    if (s.size() < n || b(1) < low || b(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < n; i++) {
        if (b(i) < 0x80 || b(i) > 0xBF) {
            return 0;
        }
    }
    return n;
}


std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // JSON text is UTF-8: a byte that starts no valid sequence (a file name in another
            // encoding) becomes the replacement character.
            const size_t n = utf8Length(s.substr(i));
            if (n == 0) {
                out += "\\ufffd";
            } else {
                out.append(s.substr(i, n));
                // The loop's i++ adds the last step: a 3-byte sequence moves 2 here and 1 there.
                i += n - 1;
            }
        } else if (c == '"' || c == '\\') {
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
    // The text starts as "{", so a longer one already holds a member.
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += jsonString(key);
    text_ += ':';
    text_ += json;
    return *this;
}
