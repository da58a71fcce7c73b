/*
 * Holds the exact texts that command-line output is compared with, and splits captured output into
 * lines that tests can check one by one. Both row extraction and event filtering work on whole
 * lines without their newline, and both keep the original order. The frame and start-up builders
 * supply the input planes and the matching expected text.
 */
#include "support/cli.h"

#include <cstdio>
#include <sstream>

const std::string CONSOLE_HEADER =
    "Frame: \tBlockiness: \tSpatial Activity: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \t\tTemporalAct: "
    "\tBlackout: \tFreezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: \t\tSlice: \t\tFlickering:\n";
const std::string LOG_HEADER =
    "Frame: \tBlockiness: \tSA: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \tTA: \tBlackout: \tFreezing: "
    "\tExposure(bri): \tContrast: \tInterlace: \tNoise: \tSlice: \tFlickering:\n";
const std::string USAGE_TAIL =
    " nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n, where [***] is optional parameter.\n\n";
const std::string CLOSING = "\nFile stream closed\n\n";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final newline adds no empty entry, but blank lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> withoutEvents(const std::vector<std::string>& jsonLines) {
    std::vector<std::string> out;
    for (const std::string& line : jsonLines) {
        // Searching backwards from position 0 can match only at the start of the line, so an event
        // text further in does not count.
        if (line.rfind("{\"type\":\"event\"", 0) != 0) {
            out.push_back(line);
        }
    }
    return out;
}

std::vector<std::string> rowsAfter(const std::string& text, const std::string& header) {
    const size_t at = text.find(header);
    if (at == std::string::npos) {
        return {};
    }
    std::vector<std::string> rows;
    for (const auto& line : lines(text.substr(at + header.size()))) {
        // Searching starts after the first header found; the digit test then drops blank lines and
        // closing text.
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            rows.push_back(line);
        }
    }
    return rows;
}

std::vector<std::vector<uint8_t>> numberedFrames(int w, int h, int n) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < n; i++) {
        // Values stay distinct up to index 21 (250); index 22 wraps from 260 to 4.
        frames.emplace_back(static_cast<size_t>(w) * h, static_cast<uint8_t>(40 + 10 * i));
    }
    return frames;
}

std::string startupLines(const std::string& file, int w, int h, const std::string& fps, int count, int start) {
    // The result holds at most 255 characters, file name included.
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "Video file %s opened successfully!\n\nWidth = %d, Height = %d, FPS = %s, Number of Frames = %d, "
                  "Start Frame = %d\n\n",
                  file.c_str(), w, h, fps.c_str(), count, start);
    return buf;
}
