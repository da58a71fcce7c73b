/*
 * Looks up the decoder module's live entry point once per process and wraps each decoder it opens
 * in a unique_ptr.
 */
#include "input/liveSource.h"

#include <mutex>

#include "input/decoderSource.h"

std::unique_ptr<LiveDecoder> openLive(const LiveRequest& request, std::string* problem) {
    static OpenLiveFunction open = nullptr;
    static std::string why;
    static std::once_flag once;
    std::call_once(once, [] {
        open = reinterpret_cast<OpenLiveFunction>(
            moduleEntry("lumaqcLiveInterface", LUMAQC_LIVE_INTERFACE, "lumaqcOpenLive", &why));
    });
    // `why` is static like `open`, so later calls repeat the first failure's reason without
    // another load attempt.
    if (open == nullptr) {
        *problem = "live input needs lumaqc's FFmpeg decoder module: " + why;
        return nullptr;
    }
    return std::unique_ptr<LiveDecoder>(open(request));
}
