/*
 * Builds the array as one string: each column's descriptor becomes one JsonObject, with its two
 * header cells trimmed to bare names and its kind turned into a word.
 */
#include "app/columnList.h"

#include <cstddef>
#include <string_view>

#include "lumaqc/lumaqc.h"
#include "text/json.h"

namespace {

// A header cell without its separators and colon: "Exposure(bri): \t" is "Exposure(bri)".
std::string_view headerName(std::string_view header) {
    // The colon can be seen at the end only once the blanks, tabs and newlines after it are gone.
    // A cell of nothing else becomes empty.
    const size_t end = header.find_last_not_of(" \t\n");
    header = header.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (!header.empty() && header.back() == ':') {
        header.remove_suffix(1);
    }
    // Removes spaces that stood before the colon. With no other character left, npos + 1 wraps to
    // 0 and the name is empty.
    return header.substr(0, header.find_last_not_of(' ') + 1);
}

const char* kindName(int kind) {
    switch (kind) {
        case LUMAQC_KIND_FLAG:
            return "flag";
        case LUMAQC_KIND_LEVEL:
            return "level";
        default:
            break;
    }
    return "real";
}

}  // namespace

std::string columnsJson() {
    std::string text = "[\n";
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        lumaqc_column_info info{};
        lumaqc_column_describe(c, &info, sizeof info);
        JsonObject o;
        o.string("key", info.name)
            .string("log", headerName(info.log_header))
            .string("console", headerName(info.console_header))
            .string("kind", kindName(info.kind))
            .string("title", info.title)
            .string("unit", info.unit)
            .string("worse", info.worse);
        text += o.str();
        // JSON allows no comma after the last object.
        text += c + 1 < LUMAQC_COLUMN_COUNT ? ",\n" : "\n";
    }
    return text + "]\n";
}
