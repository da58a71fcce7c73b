// What the command-line tests share: the fixed texts of the console and the log, and the row parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern const std::string CONSOLE_HEADER;
extern const std::string LOG_HEADER;
// The usage text after the program name.
extern const std::string USAGE_TAIL;
extern const std::string CLOSING;

std::vector<std::string> lines(const std::string& text);

// JSON Lines without the event lines: the run line, the rows and the summary.
std::vector<std::string> withoutEvents(const std::vector<std::string>& jsonLines);

// Rows of a report: the lines after the header line that start with a digit.
std::vector<std::string> rowsAfter(const std::string& text, const std::string& header);

// Luma planes filled with 40 + 10 x index, so frames are told apart.
std::vector<std::vector<uint8_t>> numberedFrames(int w, int h, int n);

// The two start-up lines of the console.
std::string startupLines(const std::string& file, int w, int h, const std::string& fps, int count, int start);
