// Debug dumps of image elements on standard output, and the message of a failed check.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/definitions.h"

namespace {

// Prints lines of consecutive elements with the given format; stops reading at the buffer's end.
template <typename T>
void printElements(const T* data, uint64_t count, const char* format, int32_t firstCol, int32_t lastCol,
                   int32_t firstRow, int32_t lastRow) {
    // 64-bit spans: the bounds may be any 32-bit values
    const int64_t lines = static_cast<int64_t>(lastRow) - firstRow + 1;
    const int64_t span = static_cast<int64_t>(lastCol) - firstCol + 1;
    const uint64_t perLine = span > 0 ? static_cast<uint64_t>(span) : 0;
    uint64_t next = 0;
    for (int64_t r = 0; r < lines; r++) {
        for (uint64_t c = 0; c < perLine && next < count; c++) {
            std::printf(format, static_cast<int>(data[next]));
            next++;
        }
        std::putchar('\n');
    }
}

}  // namespace

void printRange(const Image* src, int32_t firstCol, int32_t lastCol, int32_t firstRow, int32_t lastRow) {
    printElements(src->data, src->w * src->h, "%03i ", firstCol, lastCol, firstRow, lastRow);
}

void printRange32(const Image32* src, int32_t firstCol, int32_t lastCol, int32_t firstRow, int32_t lastRow) {
    printElements(src->data, src->w * src->h, "%i  ", firstCol, lastCol, firstRow, lastRow);
}

void checkFailed(const char* condition, const char* source, std::source_location where) {
    // The bare name out of the signature: "void gradient(const Image*, ...)" gives "gradient".
    std::string_view function = where.function_name();
    function = function.substr(0, function.find('('));
    const size_t space = function.find_last_of(" :");
    if (space != std::string_view::npos) {
        function = function.substr(space + 1);
    }
    std::fprintf(stderr, "%s: %s:%u: %.*s: Assertion `%s' failed.\n", program_invocation_short_name, source,
                 static_cast<unsigned>(where.line()), static_cast<int>(function.size()), function.data(), condition);
    std::abort();
}
