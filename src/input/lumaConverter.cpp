/*
 * Opens luma converters through an entry point looked up in the decoder module on first use; the
 * outcome, good or bad, is kept for the whole process.
 */
#include "input/lumaConverter.h"

#include <mutex>

#include "input/decoderSource.h"

namespace {

struct ConverterModule {
    OpenConverterFunction open = nullptr;
    std::string problem;
};

// Loads the module once, from the folders the decoder is looked for in; it stays loaded.
const ConverterModule& converterModule() {
    static ConverterModule module;
    static std::once_flag once;
    // call_once lets concurrent first callers wait for one lookup, after which the struct is only
    // read.
    std::call_once(once, [] {
        module.open = reinterpret_cast<OpenConverterFunction>(moduleEntry(
            "lumaqcConverterInterface", LUMAQC_CONVERTER_INTERFACE, "lumaqcOpenLumaConverter", &module.problem));
    });
    return module;
}

}  // namespace

std::unique_ptr<LumaConverter> openLumaConverter(int32_t width, int32_t height, int bitDepth, std::string* message) {
    const ConverterModule& module = converterModule();
    // A failed load is reported here; a failure to open a converter is left to the module, which
    // gets `message` itself.
    if (module.open == nullptr) {
        *message = "planes of more than 8 bits need lumaqc's FFmpeg module: " + module.problem;
        return nullptr;
    }
    return std::unique_ptr<LumaConverter>(module.open(width, height, bitDepth, message));
}
