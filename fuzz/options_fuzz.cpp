// Feeds the command-line parser arbitrary argument vectors: the input split at NUL bytes is argv
// (after a program name). Every path through the options, the positional arguments and the frame
// options must return without crashing, whatever the words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"lumaqc"};
    std::string word;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const ParsedOptions parsed = parseOptions(static_cast<int>(words.size()), argv.data());
    if (!parsed.error.empty()) {
        return 0;
    }
    const Options& options = parsed.options;
    Arguments args;
    if (options.positional.size() == 1) {
        args.input = options.positional[0];
    } else if (options.positional.size() < 3 || !parseArguments(options.positional, &args).empty()) {
        return 0;
    }
    (void)applyFrameOptions(options, &args);
    return 0;
}
