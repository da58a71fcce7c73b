// What a caller that drives its own outputs needs around a run: the input's identity and why it could
// not be opened, the switch for the extra measures, and how the run ended.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "api/analyserState.h"

namespace {

int32_t endCode(RunEnd end) {
    switch (end) {
    case RunEnd::Complete:
        return LUMAQC_END_COMPLETE;
    case RunEnd::EndOfInput:
        return LUMAQC_END_END_OF_INPUT;
    case RunEnd::Incomplete:
        return LUMAQC_END_INCOMPLETE;
    case RunEnd::ReadError:
        return LUMAQC_END_READ_ERROR;
    case RunEnd::Interrupted:
        return LUMAQC_END_INTERRUPTED;
    case RunEnd::SinkStopped:
        return LUMAQC_END_OUTPUT_CLOSED;
    }
    // Reached only by a value outside the enumerators above, which then counts as a read error.
    return LUMAQC_END_READ_ERROR;
}

}  // namespace

// Fills the details that lumaqc_run_details_get copies out. The analyser's two flags outrank the
// engine's own end: with callbackStopped and cancelled both set, the run counts as
// LUMAQC_END_OUTPUT_CLOSED, whatever outcome.end says.
void lumaqcRecordDetails(lumaqc_analyser* a, const RunOutcome& outcome, int64_t inputBytes, int64_t frameBytesRead,
                         int decodeStatus) {
    lumaqc_run_details& d = a->details;
    // A stop the callback asked for reaches a pushed run's engine through the cancel flag.
    d.end = a->callbackStopped      ? LUMAQC_END_OUTPUT_CLOSED
            : a->cancelled.load() ? LUMAQC_END_INTERRUPTED
                                  : endCode(outcome.end);
    d.failed_frame = outcome.failedFrame;
    d.frames = outcome.frames;
    d.expected = a->count;
    d.input_bytes = inputBytes;
    d.frame_bytes_read = frameBytesRead;
    // Tests the engine's end and not d.end, so a cancelled run whose engine met a read error keeps
    // the error number beside LUMAQC_END_INTERRUPTED.
    d.read_error = outcome.end == RunEnd::ReadError ? outcome.read.error : 0;
    d.decode_status = decodeStatus;
}

extern "C" {

// Device and inode mean something only when is_file is 1; for a character device all three are 0.
// On an error status the outputs are left as they were.
lumaqc_status lumaqc_input_identity(const lumaqc_analyser* a, uint64_t* device, uint64_t* inode, int* is_file) {
    if (a == nullptr || device == nullptr || inode == nullptr || is_file == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    if (a->mode != Mode::Pull || a->input.fd < 0) {
        return LUMAQC_ERROR_STATE;
    }
    // A character device (a terminal, /dev/null) is no file an output could harm.
    const bool file = !S_ISCHR(a->input.st.st_mode);
    *is_file = file ? 1 : 0;
    *device = file ? static_cast<uint64_t>(a->input.st.st_dev) : 0;
    *inode = file ? static_cast<uint64_t>(a->input.st.st_ino) : 0;
    return LUMAQC_OK;
}

// Hands back the stored number whatever the mode or phase, so it also answers where
// lumaqc_input_identity returns a state error.
lumaqc_status lumaqc_open_error(const lumaqc_analyser* a, int* error) {
    if (a == nullptr || error == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    *error = a->openError;
    return LUMAQC_OK;
}

lumaqc_status lumaqc_set_extra_measures(lumaqc_analyser* a, int on) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // The claim lasts until the function returns, so the phase check and both writes below happen
    // under it.
    AnalyserUse use(a);
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    if (const lumaqc_status refused = lumaqcRefuseUnlessReady(
            a, "the extra measures are switched before the first frame is pushed or the run starts");
        refused != LUMAQC_OK) {
        return refused;
    }
    a->extras = on != 0;
    // The summary follows the same switch: 0 also stops it from finding events, while its column
    // statistics go on.
    a->summary->setEvents(a->extras);
    return LUMAQC_OK;
}

lumaqc_status lumaqc_input_info_get(const lumaqc_analyser* a, lumaqc_input_info* info, size_t size) {
    if (a == nullptr || info == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    if (a->mode != Mode::Pull) {
        return LUMAQC_ERROR_STATE;
    }
    // Zeroed first, then filled and copied as bytes, so a caller's smaller struct receives just
    // the leading members. For a stream, size is 0, which means unknown and not empty; the stream
    // member tells the two apart.
    lumaqc_input_info i{};
    i.stream = a->input.kind == InputKind::Stream ? 1 : 0;
    i.size = a->input.kind == InputKind::Stream ? 0 : a->input.size;
    i.expected = a->count;
    std::memcpy(info, &i, std::min(size, sizeof i));
    return LUMAQC_OK;
}

lumaqc_status lumaqc_run_details_get(const lumaqc_analyser* a, lumaqc_run_details* details, size_t size) {
    if (a == nullptr || details == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // Before the run is done the caller's struct is not touched.
    if (a->phase != Phase::Done) {
        return LUMAQC_ERROR_STATE;
    }
    std::memcpy(details, &a->details, std::min(size, sizeof a->details));
    return LUMAQC_OK;
}

}  // extern "C"
