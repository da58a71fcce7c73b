/*
 * Finds the converter module on disk, loads it with dlopen and makes converters through its entry
 * function. The search runs once per process, and its outcome, a function pointer or a problem
 * text, serves every later call, so a failed search is not repeated.
 */
#include "app/lumaConverter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "app/decoderSource.h"

namespace {

constexpr const char* MODULE_NAME = "lumaqc-ffmpeg.so";

struct ConverterModule {
    OpenConverterFunction open = nullptr;
    std::string problem;
};

// Loads the module once, from the folders the decoder is looked for in; it stays loaded.
const ConverterModule& converterModule() {
    static ConverterModule module;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string problems;
        for (const std::string& folder : decoderModuleFolders()) {
            // The folder is joined without a separator, so it has to carry its own trailing slash.
            const std::string path = folder + MODULE_NAME;
            if (access(path.c_str(), F_OK) != 0) {
                continue;
            }
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* why = dlerror();
                // A module that cannot be loaded does not end the search; the last failure is the
                // one reported.
                problems = why != nullptr ? why : path + ": cannot be loaded";
                continue;
            }
            const auto* version = static_cast<const int*>(dlsym(handle, "lumaqcConverterInterface"));
            void* entry = dlsym(handle, "lumaqcOpenLumaConverter");
            // The interface number must match because nothing else checks that the function
            // pointer cast below has the expected signature.
            if (version == nullptr || *version != LUMAQC_CONVERTER_INTERFACE || entry == nullptr) {
                problems = path + " belongs to another build of lumaqc";
                continue;
            }
            module.open = reinterpret_cast<OpenConverterFunction>(entry);
            return;
        }
        module.problem = problems.empty() ? std::string(MODULE_NAME) + " is not installed" : problems;
    });
    return module;
}

}  // namespace

std::unique_ptr<LumaConverter> openLumaConverter(int32_t width, int32_t height, int bitDepth, std::string* message) {
    const ConverterModule& module = converterModule();
    if (module.open == nullptr) {
        *message = "planes of more than 8 bits need lumaqc's FFmpeg module: " + module.problem;
        return nullptr;
    }
    return std::unique_ptr<LumaConverter>(module.open(width, height, bitDepth, message));
}
