#include "analysis/engine.h"

#include "frameLoop.h"
#include "main.h"
#include "tools/definitions.h"

namespace {

Row makeRow(int32_t frame, const FrameResults& r, const TemporalState& t) {
    Row row;
    row.frame = frame;
    row.value[COL_BLOCKINESS] = r.blockiness;
    row.value[COL_SPATIAL_ACTIVITY] = r.spatialActivity;
    row.value[COL_LETTERBOX] = r.letterbox;
    row.value[COL_PILLARBOX] = r.pillarbox;
    row.value[COL_BLOCK_LOSS] = r.blockLoss;
    row.value[COL_BLUR] = r.blur;
    row.value[COL_TEMPORAL_ACT] = t.temporalAct;
    row.value[COL_BLACKOUT] = r.blackout;
    row.value[COL_FREEZING] = t.freezing;
    row.value[COL_EXPOSURE] = r.exposure;
    row.value[COL_CONTRAST] = r.contrast;
    row.value[COL_INTERLACE] = r.interlace;
    row.value[COL_NOISE] = r.noise;
    row.value[COL_SLICE] = r.slice;
    row.value[COL_FLICKERING] = t.flickering;
    return row;
}

}  // namespace

RunOutcome runAnalysis(FrameSource& source, const RunConfig& config, const RowConsumer& consume) {
    RunOutcome outcome;
    const uint64_t w = static_cast<uint64_t>(config.width);
    const uint64_t h = static_cast<uint64_t>(config.height);
    // Frame images start zeroed so no analysed byte is ever uninitialised.
    Image current = callocImage(w, h);
    ImageGuard currentGuard(&current);
    Image previous = callocImage(w, h);
    ImageGuard previousGuard(&previous);
    TemporalState temporal = makeTemporalState(w, h);
    Results = FrameResults{};

    int32_t index = config.start;
    for (int64_t k = 0; config.count < 0 || k < config.count; k++, index++) {
        if (config.stop != nullptr && config.stop->load()) {
            outcome.end = RunEnd::Interrupted;
            break;
        }
        const ReadResult read = source.read(current.data);
        if (read.status != ReadStatus::Frame) {
            outcome.end = read.status == ReadStatus::End       ? RunEnd::EndOfInput
                          : read.status == ReadStatus::Partial ? RunEnd::Incomplete
                                                               : RunEnd::ReadError;
            outcome.failedFrame = index;
            outcome.read = read;
            break;
        }
        analyseFrame(&current, &previous, k == 0, config.fps, &temporal);
        outcome.frames++;
        const bool more = consume(makeRow(index, Results, temporal));
        uint8_t* swap = current.data;
        current.data = previous.data;
        previous.data = swap;
        if (!more) {
            outcome.end = RunEnd::SinkStopped;
            break;
        }
    }
    freeTemporalState(&temporal);
    return outcome;
}
