// The pull half of the C interface: the library opens the input as the program does (a raw 4:2:0
// file, a pipe or standard input, or a compressed video through the decoder module) and runs the
// engine on the caller's thread.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/analyserState.h"
#include "run/endingNotes.h"
#include "run/optionValues.h"

namespace {

constexpr int64_t INT32_LIMIT = 2147483647;

// Opens the input and settles the run's size, rate and frame count; empty when it can be run.
lumaqc_status openInputOf(lumaqc_analyser* a, const lumaqc_settings* s) {
    a->start = s->start;
    a->nextFrame = s->start;
    a->fpsAsked = s->fps;
    // `requested` keeps what the caller asked for, while `count` may be replaced below by what the
    // file holds.
    a->requested = s->frames;
    a->count = s->frames;
    if (s->start < 0) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "start must be 0 or more");
    }
    if (s->frames < -1 || s->frames > INT32_LIMIT) {
        return a->fail(LUMAQC_ERROR_ARGUMENT, "frames must be -1 (all) or from 0 to 2147483647");
    }
    // Both at 0 mean a compressed input. With just one at 0 the input is taken as raw, and the
    // size check decides.
    a->compressed = s->width == 0 && s->height == 0;
    if (!a->compressed) {
        const std::string problem = lumaqcSizeProblem(s->width, s->height, a->maxPixels);
        if (!problem.empty()) {
            return a->fail(LUMAQC_ERROR_ARGUMENT, problem);
        }
    }
    a->input = openInput(a->path);
    if (a->input.fd < 0) {
        a->openError = a->input.openError;
        return a->fail(LUMAQC_ERROR_INPUT, a->path + ": " + std::strerror(a->input.openError));
    }
    if (a->input.kind == InputKind::Other) {
        return a->fail(LUMAQC_ERROR_INPUT, a->path + (S_ISDIR(a->input.st.st_mode)
                                                          ? ": is a directory, not a video file"
                                                          : ": is neither a regular file nor a stream"));
    }
    if (a->compressed) {
        // Just noted here: the decoder is opened by lumaqcOpenDecoder, and until then the size and
        // rate of the stream are not known.
        a->decoderPending = true;
    } else if (a->input.kind == InputKind::Regular && a->count < 0) {
        // The division drops an unfinished last frame: 10 and a half frames count as 10. A pipe is
        // not measured and keeps a count of -1.
        const int64_t whole = a->input.size / frameBytes(a->width, a->height);
        if (whole > INT32_LIMIT) {
            return a->fail(LUMAQC_ERROR_INPUT, a->path + ": holds " + std::to_string(whole) + " frames of " +
                                                   std::to_string(a->width) + "x" + std::to_string(a->height) +
                                                   ", more than 2147483647");
        }
        // With 10 whole frames, a start of 4 leaves 6, and a start of 10 or beyond leaves 0 and is
        // no error here.
        a->count = whole > a->start ? whole - a->start : 0;
    }
    return LUMAQC_OK;
}

// Opens a compressed input's decoder and settles the stream's size and rate, with the notes of the
// opening, unless the settings asked for a rate.
lumaqc_status openDecoderOf(lumaqc_analyser* a) {
    OpenError why = OpenError::None;
    std::string message;
    // The decoder reads the descriptor opened above: a FIFO or a pipe is never opened twice.
    DecodeRequest request;
    request.path = a->path;
    request.fd = a->input.fd;
    // A pipe cannot go back to bytes already read; a regular file can.
    request.rewindable = a->input.kind == InputKind::Regular;
    request.start = a->start;
    request.maxPixels = a->maxPixels;
    a->decoder = DecoderSource::open(request, &why, &message);
    if (a->decoder == nullptr) {
        // A missing decoder has its own status, so a caller can tell it from an input that cannot
        // be read.
        return a->fail(why == OpenError::NoDecoder ? LUMAQC_ERROR_UNSUPPORTED : LUMAQC_ERROR_INPUT, message);
    }
    const DecodedStreamInfo& info = a->decoder->info();
    // The same limit as for a raw size, but the size comes from the stream, so a breach is an
    // input error and not an argument error.
    const std::string problem = lumaqcSizeProblem(info.width, info.height, a->maxPixels);
    if (!problem.empty()) {
        return a->fail(LUMAQC_ERROR_INPUT, a->path + ": " + problem);
    }
    a->width = info.width;
    a->height = info.height;
    if (info.unappliedTurn != 0.0) {
        char angle[32];
        std::snprintf(angle, sizeof angle, "%.0f", info.unappliedTurn);
        lumaqcNote(a, a->path + ": the file asks for its frames to be shown turned by " + angle +
                          " degrees clockwise; only quarter turns and flips are applied, so they are analysed "
                          "as stored");
    }
    // A stream's own rate outside the range --fps accepts is not used, as in the program.
    if (a->fpsAsked == 0.0) {
        // The other two branches leave a->fps as it was, and their notes count on it being 25. NaN
        // fails each comparison and ends in the last branch.
        if (info.fps >= FPS_MIN && info.fps <= FPS_MAX) {
            a->fps = info.fps;
        } else if (info.fps > 0.0) {
            char rate[32];
            std::snprintf(rate, sizeof rate, "%.6g", info.fps);
            lumaqcNote(a, a->path + ": the stream's frame rate " + rate +
                              " is outside 0.01 to 1000; 25 is used (--fps sets one)");
        } else {
            lumaqcNote(a, a->path + ": the stream gives no frame rate; 25 is used (--fps sets one)");
        }
    }
    return LUMAQC_OK;
}

// How a run that ended short of what was asked is described, as the program's closing notes do;
// true when the run failed (a read or decoding error). A compressed input's status goes to
// *decodeStatus.
bool endNotes(lumaqc_analyser* a, const StreamSource* stream, int* decodeStatus) {
    const RunOutcome& outcome = a->outcome;
    std::vector<std::string> notes;
    bool failed = outcome.end == RunEnd::ReadError;
    if (a->decoder != nullptr) {
        *decodeStatus = decodedRunNotes(*a->decoder, outcome, a->start, a->count, &notes);
        // A decoded run failed if the status is 255 or the engine met a read error. For a raw
        // input the read error alone decides, and *decodeStatus is left as the caller set it.
        failed = *decodeStatus == 255 || failed;
    } else {
        InputEnding f;
        f.outcome = outcome;
        f.input = a->path;
        f.start = a->start;
        f.requested = a->requested;
        f.count = a->count;
        // The size of a pipe is not known beforehand, so the bytes read from it stand in for a
        // file size.
        f.inputBytes = stream != nullptr ? stream->totalBytes() : a->input.size;
        f.frameBytes = frameBytes(a->width, a->height);
        f.lumaBytes = static_cast<int64_t>(a->width) * a->height;
        f.stream = stream != nullptr;
        f.streamFrameBytes = stream != nullptr ? stream->lastFrameBytes() : 0;
        notes = inputEndingNotes(f);
    }
    // Starts over, because lumaqc_run builds its failure message from a->notes and needs the lines
    // of this ending.
    a->notes.clear();
    for (const std::string& line : notes) {
        a->notes += line + "\n";
        lumaqcNote(a, line);
    }
    return failed;
}

// A pull-only call on an analyser that failed to open, or on a pushed one.
lumaqc_status refuseOutsidePull(lumaqc_analyser* a, const char* pushed) {
    // An analyser that failed to open answers with its first refusal, and any other with the text
    // given for a pushed run.
    return a->fail(LUMAQC_ERROR_STATE, a->mode == Mode::Failed ? "the analyser was not opened: " + a->refusal : pushed);
}

}  // namespace

extern "C" {

lumaqc_status lumaqc_analyser_open_input(const char* path, const lumaqc_settings* settings, lumaqc_analyser** out) {
    if (out == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // Written before the checks, so the caller receives the analyser, with its message, even when
    // the opening is refused.
    lumaqc_analyser* a = *out = lumaqcAllocate();
    if (a == nullptr) {
        return LUMAQC_ERROR_MEMORY;
    }
    if (path == nullptr) {
        a->refusal = "the path is NULL";
        return a->fail(LUMAQC_ERROR_ARGUMENT, a->refusal);
    }
    a->path = path;
    const std::string problem = lumaqcApplySettings(a, settings);
    if (!problem.empty()) {
        a->refusal = problem;
        return a->fail(LUMAQC_ERROR_ARGUMENT, problem);
    }
    const lumaqc_status status = openInputOf(a, settings);
    if (status != LUMAQC_OK) {
        // openInputOf has put its reason in the message. The copy outlasts later messages and is
        // what refuseOutsidePull quotes.
        a->refusal = a->message;
        return status;
    }
    // Set last: lumaqc_run and lumaqc_open_decoder read from a->input in this mode alone.
    a->mode = Mode::Pull;
    return LUMAQC_OK;
}

lumaqc_status lumaqc_analyser_open(const char* path, const lumaqc_settings* settings, lumaqc_analyser** out) {
    const lumaqc_status status = lumaqc_analyser_open_input(path, settings, out);
    // For a raw input no decoder is pending, and this call returns OK at once.
    return status == LUMAQC_OK ? lumaqcOpenDecoder(*out) : status;
}

lumaqc_status lumaqc_open_decoder(lumaqc_analyser* a) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    AnalyserUse use(a);
    // A call that finds the analyser in use by another is turned away before it touches any state.
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    if (a->mode == Mode::Live) {
        return lumaqcLiveFirstFrame(a);
    }
    if (a->mode != Mode::Pull) {
        return refuseOutsidePull(a, "a pushed run has no decoder to open");
    }
    return lumaqcOpenDecoder(a);
}

lumaqc_status lumaqc_stream_info(const lumaqc_analyser* a, int32_t* width, int32_t* height, double* fps) {
    if (a == nullptr || width == nullptr || height == nullptr || fps == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    // A compressed input whose decoder is still pending passes this test, so its own size and rate
    // are to be had after lumaqc_open_decoder.
    if (a->mode == Mode::Failed) {
        return LUMAQC_ERROR_STATE;
    }
    *width = a->width;
    *height = a->height;
    *fps = a->fps;
    return LUMAQC_OK;
}

// The text belongs to the analyser: the pointer holds until a->notes next changes, as it does when
// endNotes runs.
lumaqc_status lumaqc_notes(const lumaqc_analyser* a, const char** notes) {
    if (a == nullptr || notes == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    *notes = a->notes.c_str();
    return LUMAQC_OK;
}

lumaqc_status lumaqc_run(lumaqc_analyser* a) {
    if (a == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    AnalyserUse use(a);
    if (!use.owned()) {
        return LUMAQC_ERROR_BUSY;
    }
    // A live run comes first because lumaqcRunLive makes its own check of the phase.
    if (a->mode == Mode::Live) {
        return lumaqcRunLive(a);
    }
    if (a->mode != Mode::Pull) {
        return refuseOutsidePull(a, "lumaqc_run reads an opened input; a pushed run ends with lumaqc_finish");
    }
    if (a->phase != Phase::Ready) {
        return a->fail(LUMAQC_ERROR_STATE, "lumaqc_run was already called");
    }
    // Covers a caller who did not call lumaqc_open_decoder. It has to come before the source is
    // chosen, as a->decoder and the size are settled by it.
    if (a->decoderPending) {
        if (const lumaqc_status status = lumaqcOpenDecoder(a); status != LUMAQC_OK) {
            return status;
        }
    }
    a->phase = Phase::Running;
    std::unique_ptr<FrameSource> raw;
    // A second view of the source owned by `raw`, set for a pipe or standard input alone. It is
    // read after the run for its byte counts, so `raw` must last until then.
    StreamSource* stream = nullptr;
    // Null for a raw input, which then gets a file or stream source below.
    FrameSource* source = a->decoder.get();
    if (source == nullptr && a->input.kind == InputKind::Regular) {
        raw = std::make_unique<RawFileSource>(a->input.fd, a->input.base, a->width, a->height, a->start);
        source = raw.get();
    } else if (source == nullptr) {
        auto s = std::make_unique<StreamSource>(a->input.fd, a->width, a->height, a->start, a->count < 0,
                                                &a->cancelled);
        stream = s.get();
        raw = std::move(s);
        source = raw.get();
    }
    RunConfig config;
    config.width = a->width;
    config.height = a->height;
    config.fps = a->fps;
    config.start = a->start;
    config.count = a->count;
    config.threads = a->threads;
    config.stop = &a->cancelled;
    config.extras = a->extras;
    bool stopped = false;
    a->outcome = runAnalysis(*source, config, [&](const Row& row) {
        // A row's items are delivered before the engine is told to go on, and a refusal by the
        // callback stops it there.
        lumaqcTakeRow(a, row);
        stopped = !lumaqcDeliver(a);
        return !stopped;
    });
    // A stop the callback asked for is the program's closed output, not a cancel.
    if (stopped || a->callbackStopped) {
        a->outcome.end = RunEnd::SinkStopped;
    }
    RunEnding ending;
    ending.outcome = a->outcome;
    // A cancel that came after the last row still ends the run as interrupted, as the details say.
    ending.interrupted = a->outcome.end == RunEnd::Interrupted || (a->cancelled.load() && !a->callbackStopped);
    const bool halted = ending.interrupted || a->outcome.end == RunEnd::SinkStopped;
    int decodeStatus = 0;
    // An interrupted run skips endNotes altogether, so a->notes is left alone and the run does not
    // count as failed.
    const bool failed = !ending.interrupted && endNotes(a, stream, &decodeStatus);
    // A pipe reports the bytes it gave; for a regular file it is the whole size, however much was
    // read.
    const int64_t inputBytes = stream != nullptr ? stream->totalBytes() : a->input.size;
    lumaqcRecordDetails(a, a->outcome, inputBytes,
                        stream != nullptr && a->count < 0 ? stream->lastFrameBytes() : a->outcome.read.bytes,
                        decodeStatus);
    lumaqcClose(a, ending);
    closeInput(a->input);
    // The system may give the closed number to another file, so it is not kept.
    a->input.fd = -1;
    if (halted) {
        // Sends out what is still queued. The result is ignored, since the run already ends as
        // cancelled.
        lumaqcDeliver(a);
        return a->fail(LUMAQC_ERROR_CANCELLED, "the run was cancelled after " + std::to_string(a->outcome.frames) +
                                                   " frames");
    }
    // A run that reached its end can still be stopped during this last delivery, and that status
    // takes precedence over a read failure.
    if (!lumaqcDeliver(a)) {
        return a->fail(LUMAQC_ERROR_CANCELLED, "the callback stopped the run");
    }
    if (failed) {
        std::string text = a->notes;
        // Each note ends in a newline, which the message drops at its end: two notes become two
        // lines with one break between them.
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return a->fail(LUMAQC_ERROR_INPUT, text);
    }
    return LUMAQC_OK;
}

}  // extern "C"

lumaqc_status lumaqcOpenDecoder(lumaqc_analyser* a) {
    if (!a->decoderPending) {
        return LUMAQC_OK;
    }
    // Cleared before the attempt, so the decoder is opened at most once, whether or not it
    // succeeds.
    a->decoderPending = false;
    const lumaqc_status status = openDecoderOf(a);
    if (status != LUMAQC_OK) {
        // A decoder that cannot be opened leaves the analyser failed, as a refused opening does.
        a->refusal = a->message;
        a->mode = Mode::Failed;
        // openDecoderOf may have refused the stream's size after the decoder was made, so it is
        // released here.
        a->decoder.reset();
    }
    return status;
}
