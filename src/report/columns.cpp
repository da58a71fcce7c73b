/*
 * Describes the report's columns as a JSON array with one object per line. Each object joins an
 * INDICATORS entry with the COLUMN_GUIDE entry at the same index, so the two tables must keep the
 * same order.
 */
#include "report/columns.h"

#include <cstddef>
#include <string_view>

#include "analysis/row.h"
#include "output/json.h"
#include "report/guide.h"

namespace {

// A header cell without its separators and colon: "Exposure(bri): \t" is "Exposure(bri)".
std::string_view headerName(std::string_view header) {
    const size_t end = header.find_last_not_of(" \t\n");
    // A header of nothing but separators becomes an empty name.
    header = header.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (!header.empty() && header.back() == ':') {
        header.remove_suffix(1);
    }
    // Drops spaces left before the colon, so "Blur : \t" gives "Blur"; with nothing left, npos + 1
    // wraps to 0.
    return header.substr(0, header.find_last_not_of(' ') + 1);
}

const char* kindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Flag:
            return "flag";
        case ValueKind::Truncated:
            return "level";
        case ValueKind::Real:
            // Leaves the switch for the shared return, which also covers a value outside the
            // enumeration.
            break;
    }
    return "real";
}

}  // namespace

std::string columnsJson() {
    std::string text = "[\n";
    for (size_t c = 0; c < COLUMN_COUNT; c++) {
        const Indicator& ind = INDICATORS[c];
        const ColumnGuide& guide = COLUMN_GUIDE[c];
        JsonObject o;
        o.string("key", ind.jsonName)
            .string("log", headerName(ind.logHeader))
            .string("console", headerName(ind.consoleHeader))
            .string("kind", kindName(ind.kind))
            .string("title", guide.title)
            .string("unit", guide.unit)
            .string("worse", guide.worse);
        text += o.str();
        // JSON allows no comma after the last element.
        text += c + 1 < COLUMN_COUNT ? ",\n" : "\n";
    }
    return text + "]\n";
}
