// lumaqc driver: command line, frame reads, per-frame analysis and the console and log reports.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/engine.h"
#include "analysis/row.h"
#include "app/rawFileSource.h"

namespace {

const char* const LOG_FILE_NAME = "metricsResultsCSV.csv";

const char* const USAGE =
    "Usage : %s nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n"
    ", where [***] is optional parameter.\n\n";

constexpr int32_t INT32_LIMIT = 2147483647;

[[noreturn]] void rejectArgument(const char* program, const char* message) {
    std::fprintf(stderr, "lumaqc: %s\n", message);
    std::fprintf(stderr, USAGE, program);
    std::exit(-1);
}

// Decimal integer with nothing after the number, within the signed 32-bit range.
bool parseInt32(const char* text, int32_t* out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_LIMIT) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// Rejects invalid arguments before any file is opened; valid input is then converted as usual.
void validateArguments(int argc, char** argv) {
    char message[512];
    int32_t w = 0;
    int32_t h = 0;
    if (!parseInt32(argv[2], &w) || w < 1) {
        std::snprintf(message, sizeof message, "invalid WIDTH '%s': expected a whole number of at least 1", argv[2]);
        rejectArgument(argv[0], message);
    }
    if (!parseInt32(argv[3], &h) || h < 1) {
        std::snprintf(message, sizeof message, "invalid HEIGHT '%s': expected a whole number of at least 1", argv[3]);
        rejectArgument(argv[0], message);
    }
    if (static_cast<int64_t>(w) * h * 3 > INT32_LIMIT) {
        std::snprintf(message, sizeof message,
                      "frame too large: WIDTH x HEIGHT x 3 must be at most 2147483647 (got %d x %d)", w, h);
        rejectArgument(argv[0], message);
    }
    if (argc > 4) {
        errno = 0;
        char* end = nullptr;
        const double fps = std::strtod(argv[4], &end);
        if (end == argv[4] || *end != '\0' || !std::isfinite(fps) || !(fps > 0.0)) {
            std::snprintf(message, sizeof message, "invalid FPS '%s': expected a finite number greater than 0",
                          argv[4]);
            rejectArgument(argv[0], message);
        }
    }
    int32_t count = 0;
    int32_t start = 0;
    if (argc > 5 && (!parseInt32(argv[5], &count) || count < 0)) {
        std::snprintf(message, sizeof message,
                      "invalid NumberOfFrames '%s': expected a whole number from 0 to 2147483647", argv[5]);
        rejectArgument(argv[0], message);
    }
    if (argc > 6) {
        if (!parseInt32(argv[6], &start) || start < 0) {
            std::snprintf(message, sizeof message,
                          "invalid startFrame '%s': expected a whole number from 0 to 2147483647", argv[6]);
            rejectArgument(argv[0], message);
        }
        if (static_cast<int64_t>(start) + count > INT32_LIMIT) {
            std::snprintf(message, sizeof message,
                          "invalid startFrame '%s': startFrame + NumberOfFrames must be at most 2147483647",
                          argv[6]);
            rejectArgument(argv[0], message);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc <= 3) {
        std::puts("Not enough parameters\n");
        std::printf(USAGE, argv[0]);
        return -1;
    }
    validateArguments(argc, argv);

    FILE* video = std::fopen(argv[1], "r");
    const int openError = errno;
    // The log is created (or emptied) before the video file is tested.
    FILE* log = std::fopen(LOG_FILE_NAME, "w");
    const int32_t width = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
    const int32_t height = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
    if (video == nullptr) {
        errno = openError;
        std::perror("Error opening file.\n\n");
        return -1;
    }

    double fps = 25.0;
    const int32_t lumaSize = width * height;
    const int32_t frameSize = (lumaSize * 3) / 2;
    int32_t count = 0;
    int32_t start = 0;
    if (argc > 4) {
        fps = std::strtod(argv[4], nullptr);
    }
    if (argc > 5) {
        count = static_cast<int32_t>(std::strtol(argv[5], nullptr, 10));
    } else {
        std::fseek(video, 0, SEEK_END);
        const int64_t fileSize = std::ftell(video);
        count = static_cast<int32_t>(fileSize / frameSize);
    }
    if (argc > 6) {
        start = static_cast<int32_t>(std::strtol(argv[6], nullptr, 10));
    }

    std::printf("Video file %s opened successfully!\n\n", argv[1]);
    std::printf("Width = %d, Height = %d, FPS = %2.2f, Number of Frames = %d, Start Frame = %d\n\n", width, height, fps,
                count, start);
    writeConsoleHeader(stdout);
    if (log != nullptr) {
        writeLogHeader(log);
    } else {
        std::puts("\n\n Could not create a log file\n");
    }

    RawFileSource source(video, width, height, start);
    RunConfig config;
    config.width = width;
    config.height = height;
    config.fps = fps;
    config.start = start;
    config.count = count;
    const RunOutcome outcome = runAnalysis(source, config, [&](const Row& row) {
        writeConsoleRow(stdout, row);
        if (log != nullptr) {
            writeLogRow(log, row);
        }
        return true;
    });
    if (outcome.end == RunEnd::ReadError) {
        std::printf("Some error occurred when reading the %d frame\n", outcome.failedFrame);
        std::printf("Byte read = %d, Frame size = %d\n\n", static_cast<int32_t>(outcome.read.bytes), lumaSize);
        std::printf("Error code: %d \n", outcome.read.error);
        std::printf("Error description: %s \n", std::strerror(outcome.read.error));
        std::exit(-1);
    }
    if (outcome.end == RunEnd::Incomplete || outcome.end == RunEnd::EndOfInput) {
        // The file ends inside this frame's luma plane: stop, keeping every row already written.
        std::fprintf(stderr, "lumaqc: frame %d is incomplete (%d of %d luma bytes read); analysis stops here\n",
                     outcome.failedFrame, static_cast<int32_t>(outcome.read.bytes), lumaSize);
    }

    std::fclose(video);
    std::puts("\nFile stream closed\n");
    return 0;
}
