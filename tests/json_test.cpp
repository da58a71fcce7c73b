// The JSON pieces of the outputs: numbers that read back exactly and strings that are valid JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "text/json.h"

namespace {

TEST(Json, NumbersAreShortestAndReadBackExactly) {
    struct Case {
        double value;
        std::string text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {0.0, "0"}, {-0.0, "-0"}, {1.0, "1"}, {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"},
        {1e300, "1e+300"}, {5e-324, "5e-324"}, {-127.5, "-127.5"},
        {std::nan(""), "null"}, {-std::nan(""), "null"}, {inf, "null"}, {-inf, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jsonNumber(c.value), c.text);
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 10000; i++) {
        const uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) {
            continue;
        }
        const double back = nlohmann::json::parse(jsonNumber(d)).get<double>();
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << jsonNumber(d);
    }
}

TEST(Json, StringsEscapeWhatJsonNeedsAndStayUtf8) {
    struct Case {
        std::string in;
        std::string out;   // the JSON text
        std::string back;  // what a parser reads from it
    };
    const std::vector<Case> cases = {
        {"clip.yuv", "\"clip.yuv\"", "clip.yuv"},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"tab\there\n\x01", "\"tab\\u0009here\\u000a\\u0001\"", "tab\there\n\x01"},
        // The last control character is escaped; DEL needs no escape in JSON and is kept.
        {"\x1f \x7f", "\"\\u001f \x7f\"", "\x1f \x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\"",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"},
        // Latin-1, a cut sequence, an overlong form and a surrogate are not UTF-8.
        {"caf\xe9.yuv", "\"caf\\ufffd.yuv\"", "caf\xef\xbf\xbd.yuv"},
        {"x\xe2\x82", "\"x\\ufffd\\ufffd\"", "x\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string text = jsonString(c.in);
        EXPECT_EQ(text, c.out);
        EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), c.back);
    }
    JsonObject o;
    o.string("a", "x").integer("n", -3).number("v", std::nan("")).boolean("b", true).null("z").raw("o", "{}");
    EXPECT_EQ(o.str(), "{\"a\":\"x\",\"n\":-3,\"v\":null,\"b\":true,\"z\":null,\"o\":{}}");
}

}  // namespace
