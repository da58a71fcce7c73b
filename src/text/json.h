// The few pieces of JSON the outputs write: numbers in their shortest round-trip form, escaped
// strings, and objects built member by member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Shortest text that reads back to the same double; NaN and infinity (which JSON lacks) are null.
std::string jsonNumber(double v);
// A quoted string with quotes, backslashes and control characters escaped; bytes that are not
// UTF-8 become U+FFFD.
std::string jsonString(std::string_view s);
// Length of the well-formed UTF-8 sequence at the start of `s` (not empty), 0 when it is not one.
size_t utf8Length(std::string_view s);

// One JSON object, written member by member in the order they are added.
class JsonObject {
public:
    JsonObject& number(std::string_view key, double v) { return raw(key, jsonNumber(v)); }
    JsonObject& integer(std::string_view key, int64_t v) { return raw(key, std::to_string(v)); }
    JsonObject& string(std::string_view key, std::string_view v) { return raw(key, jsonString(v)); }
    JsonObject& boolean(std::string_view key, bool v) { return raw(key, v ? "true" : "false"); }
    JsonObject& null(std::string_view key) { return raw(key, "null"); }
    // A member whose value is already JSON text (a nested object or array).
    JsonObject& raw(std::string_view key, std::string_view json);
    std::string str() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};
