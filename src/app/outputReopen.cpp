/*
 * Moves a running output onto another file while the sink keeps the same FILE: a new descriptor is
 * opened by name and put over the stream's own with dup2. Both reopen() and rotate() end in
 * openPart() and useDescriptor(); rotate() first renames the finished part. The start time of a
 * part serves twice, for the age limit and for the name the part is renamed to. Calls belong
 * between whole lines, because what was printed before the switch stays in the old file.
 */
#include "app/outputReopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "lumaqc/lumaqc.h"

namespace {

double epochNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// lstat does not follow links, so a dangling symbolic link also counts as a taken name.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

OutputReopen::OutputReopen(FILE* file, std::string path, bool logHeader)
    : file_(file), path_(std::move(path)), logHeader_(logHeader), partStarted_(epochNow()) {}

void OutputReopen::useDescriptor(int fd) {
    // Lines still in the buffer belong to the old file, so they must leave before the descriptor
    // changes.
    std::fflush(file_);
    if (::dup2(fd, fileno(file_)) < 0) {
        if (failure_.empty()) {
            failure_ = "cannot reopen " + path_ + ": " + std::strerror(errno);
        }
        ::close(fd);
        return;
    }
    ::close(fd);
    struct stat st {};
    // Checking the size keeps a second header out of a file that already holds rows, as can happen
    // when reopening in append mode.
    if (logHeader_ && ::fstat(fileno(file_), &st) == 0 && st.st_size == 0) {
        std::fputs(lumaqc_row_header(LUMAQC_TEXT_LOG), file_);
    }
    std::fflush(file_);
}

void OutputReopen::openPart(int mode) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666);
    if (fd < 0) {
        if (failure_.empty()) {
            failure_ = "cannot reopen " + path_ + ": " + std::strerror(errno);
        }
        return;
    }
    useDescriptor(fd);
    partStarted_ = epochNow();
}

void OutputReopen::reopen() { openPart(O_APPEND); }

void OutputReopen::rotate() {
    std::fflush(file_);
    std::string target = partName(path_, partStarted_, 1);
    // rename() silently replaces an existing target, so a free name is looked for first.
    for (int n = 2; exists(target); n++) {
        target = partName(path_, partStarted_, n);
    }
    // Returning here matters: openPart(O_TRUNC) would empty the part that still has the original
    // name.
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
        if (failure_.empty()) {
            failure_ = "cannot rotate " + path_ + ": " + std::strerror(errno);
        }
        return;
    }
    openPart(O_TRUNC);
}

void OutputReopen::rotateIfDue(int64_t maxBytes, double maxSeconds) {
    // A recorded failure is never cleared, so automatic rotation stops for good after the first
    // one.
    if (!failure_.empty()) {
        return;
    }
    const bool old = maxSeconds > 0.0 && epochNow() - partStarted_ >= maxSeconds;
    const long at = maxBytes > 0 ? std::ftell(file_) : -1;
    if (old || (at >= 0 && at >= maxBytes)) {
        rotate();
    }
}

// For "out/a.csv", 1.25 and 2: ms is 1250, and the result is "out/a-19700101T000001.250Z-2.csv".
std::string OutputReopen::partName(const std::string& path, double epochSeconds, int n) {
    // Whole milliseconds first, so that the name never reads a millisecond short of the time.
    const long long ms = std::llround(epochSeconds * 1000.0);
    const time_t t = static_cast<time_t>(ms / 1000);
    tm utc{};
    gmtime_r(&t, &utc);
    char seconds[32];
    std::strftime(seconds, sizeof seconds, "-%Y%m%dT%H%M%S", &utc);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%s.%03dZ", seconds, static_cast<int>(ms % 1000));
    const std::string tag = n > 1 ? stamp + ("-" + std::to_string(n)) : std::string(stamp);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a directory name or at the start of the file name is no extension: "a.b/log" and
    // "logs/.hidden" get the tag at the end.
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot <= slash + 1)) {
        return path + tag;
    }
    return path.substr(0, dot) + tag + path.substr(dot);
}

bool parseRotation(const std::string& text, int64_t* bytes, double* seconds) {
    *bytes = 0;
    *seconds = 0.0;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        digits++;
    }
    // Twelve digits at most keep strtoll within range; a sign or a leading space gives no digits
    // and is refused.
    if (digits == 0 || digits > 12) {
        return false;
    }
    const int64_t n = std::strtoll(text.substr(0, digits).c_str(), nullptr, 10);
    const std::string unit = text.substr(digits);
    if (n <= 0) {
        return false;
    }
    const struct {
        const char* name;
        int64_t bytes;
        double seconds;
    } UNITS[] = {{"", 1, 0}, {"K", int64_t{1} << 10, 0}, {"M", int64_t{1} << 20, 0}, {"G", int64_t{1} << 30, 0},
                 {"s", 0, 1},                {"min", 0, 60},             {"h", 0, 3600},
                 {"d", 0, 86400}};
    for (const auto& u : UNITS) {
        if (unit == u.name) {
            // Dividing avoids the overflow that multiplying first would cause: for G the largest n
            // accepted is 8589934591.
            if (u.bytes > 0 && n > INT64_MAX / u.bytes) {
                return false;  // more bytes than a file can hold
            }
            *bytes = n * u.bytes;
            *seconds = static_cast<double>(n) * u.seconds;
            return true;
        }
    }
    return false;
}
