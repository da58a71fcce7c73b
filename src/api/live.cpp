// The live half of the C interface: an analyser that watches a network stream or standard input as
// it arrives (liveWatch.cpp), opened here and run through lumaqc_open_decoder and lumaqc_run.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "api/liveWatch.h"

namespace {

constexpr int64_t INT32_LIMIT = 2147483647;

// Why the settings cannot watch a live input; empty when they can.
std::string liveProblem(const lumaqc_settings* s, const lumaqc_live_settings* live) {
    if (s->width != 0 || s->height != 0) {
        return "a live input gives its own frame size: width and height must be 0";
    }
    if (s->start != 0) {
        return "start must be 0 for a live input";
    }
    if (s->frames < -1 || s->frames > INT32_LIMIT) {
        return "frames must be -1 (all) or from 0 to 2147483647";
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(live->loss_after >= 0.1 && live->loss_after <= 3600.0)) {
        return "loss_after must be from 0.1 to 3600 seconds";
    }
    if (live->reconnect_limit < -1) {
        return "reconnect_limit must be -1 (never give up) or 0 or more";
    }
    return {};
}

// A failed first frame leaves the analyser failed, as a refused opening does.
lumaqc_status startOrFail(lumaqc_analyser* a) {
    // Once firstFrame has succeeded this returns at once, so lumaqc_open_decoder followed by
    // lumaqc_run waits for a single first frame.
    if (a->live->started()) {
        return LUMAQC_OK;
    }
    const lumaqc_status status = a->live->firstFrame();
    if (status != LUMAQC_OK) {
        // Keeps the reason apart from the message: with the mode set to Failed, a later lumaqc_run
        // goes to refuseOutsidePull, which quotes it.
        a->refusal = a->message;
        a->mode = Mode::Failed;
    }
    return status;
}

}  // namespace

lumaqc_status lumaqcLiveFirstFrame(lumaqc_analyser* a) {
    try {
        return startOrFail(a);
    } catch (const std::bad_alloc&) {
        // An exception must not cross the C interface, so running out of memory becomes a status.
        return a->fail(LUMAQC_ERROR_MEMORY, "out of memory");
    }
}

lumaqc_status lumaqcRunLive(lumaqc_analyser* a) {
    // Tested before any waiting, so a watch that has begun or finished cannot be started a second
    // time.
    if (a->phase != Phase::Ready) {
        return a->fail(LUMAQC_ERROR_STATE, "lumaqc_run was already called");
    }
    try {
        if (const lumaqc_status status = startOrFail(a); status != LUMAQC_OK) {
            return status;
        }
        a->phase = Phase::Running;
        return a->live->run();
    } catch (const std::bad_alloc&) {
        // watch() sets Done on its normal way out; an exception skips that line, and the phase
        // would stay at Running.
        a->phase = Phase::Done;
        return a->fail(LUMAQC_ERROR_MEMORY, "out of memory");
    }
}

extern "C" {

lumaqc_status lumaqc_live_settings_init(lumaqc_live_settings* live) {
    if (live == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    live->loss_after = 2.0;
    live->reconnect_limit = -1;
    return LUMAQC_OK;
}

lumaqc_status lumaqc_analyser_open_live_input(const char* url, const lumaqc_settings* settings,
                                              const lumaqc_live_settings* live, lumaqc_analyser** out) {
    if (out == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // *out is written before any check, so a refused opening still hands back an analyser holding
    // the reason. After a failed allocation it is null.
    lumaqc_analyser* a = *out = lumaqcAllocate();
    if (a == nullptr) {
        return LUMAQC_ERROR_MEMORY;
    }
    lumaqc_live_settings defaults;
    lumaqc_live_settings_init(&defaults);
    // A null `live` means the defaults. The local copy is enough, as its values are read before
    // this function returns.
    if (live == nullptr) {
        live = &defaults;
    }
    // The checks form a chain in which each runs if the ones before it found nothing, so the first
    // problem is the one reported.
    std::string problem = url == nullptr ? "the URL is NULL" : url[0] == '\0' ? "the URL is empty" : "";
    if (problem.empty()) {
        problem = lumaqcApplySettings(a, settings);
    }
    if (problem.empty()) {
        problem = liveProblem(settings, live);
    }
    if (!problem.empty()) {
        a->refusal = problem;
        return a->fail(LUMAQC_ERROR_ARGUMENT, problem);
    }
    try {
        a->path = url;
        a->fpsAsked = settings->fps;
        a->requested = settings->frames;
        a->count = settings->frames;
        LiveRequest request;
        request.url = url;
        // The descriptor also tells firstFrame which kind of input it has: 0 or more is standard
        // input, -1 a URL for the decoder to open.
        request.fd = a->path == "-" ? STDIN_FILENO : -1;
        request.maxPixels = a->maxPixels;
        request.silenceSeconds = live->loss_after;
        // Standard input holds its writer back instead of dropping frames.
        request.dropWhenBehind = a->path != "-";
        // Building the watch opens nothing; the input is opened in firstFrame. The watch keeps a
        // bare pointer back to the analyser that owns it, so it must not be used beyond the
        // analyser's life.
        a->live = std::make_shared<LiveWatch>(a, request, live->reconnect_limit);
    } catch (const std::bad_alloc&) {
        a->refusal = "out of memory";
        return a->fail(LUMAQC_ERROR_MEMORY, a->refusal);
    }
    // Set last, since this mode sends lumaqc_open_decoder and lumaqc_run to a->live, which must
    // exist by then.
    a->mode = Mode::Live;
    return LUMAQC_OK;
}

lumaqc_status lumaqc_analyser_open_live(const char* url, const lumaqc_settings* settings,
                                        const lumaqc_live_settings* live, lumaqc_analyser** out) {
    const lumaqc_status status = lumaqc_analyser_open_live_input(url, settings, live, out);
    return status == LUMAQC_OK ? lumaqc_open_decoder(*out) : status;
}

lumaqc_status lumaqc_item_live(const lumaqc_analyser* a, lumaqc_live_state* state, size_t size) {
    if (a == nullptr || state == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // The live state is attached by LiveWatch::queue. Without a current item, or with one that
    // carries no state, *state is left untouched.
    if (!a->hasCurrent || a->current.live == nullptr) {
        return LUMAQC_ERROR_STATE;
    }
    // Copies no more than the caller's size: a shorter struct receives the leading fields, and a
    // longer one keeps its extra bytes as they were.
    std::memcpy(state, a->current.live.get(), std::min(size, sizeof(lumaqc_live_state)));
    return LUMAQC_OK;
}

}  // extern "C"
