#include "analysis/engine.h"

#include <vector>

#include "analysis/frameWork.h"
#include "tools/definitions.h"

RunOutcome runAnalysis(FrameSource& source, const RunConfig& config, const RowConsumer& consume) {
    RunOutcome outcome;
    const uint64_t w = static_cast<uint64_t>(config.width);
    const uint64_t h = static_cast<uint64_t>(config.height);
    RunIndicators indicators(RunParams{w, h, config.fps});
    // Frame images start zeroed so no analysed byte is ever uninitialised.
    Image current = callocImage(w, h);
    ImageGuard currentGuard(&current);
    Image previous = callocImage(w, h);
    ImageGuard previousGuard(&previous);
    std::vector<unsigned char> carry(indicators.carryBytes());
    FrameWork work;
    work.carry = carry.data();
    Scratch scratch;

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
        indicators.measure(&current, k == 0 ? nullptr : &previous, scratch, work);
        Row row;
        int failed = 0;
        if (!indicators.finish(work, index, row, &failed)) {
            fatal("the %s indicator failed on frame %d", INDICATORS[static_cast<size_t>(failed)].name, index);
        }
        outcome.frames++;
        const bool more = consume(row);
        std::swap(current.data, previous.data);
        if (!more) {
            outcome.end = RunEnd::SinkStopped;
            break;
        }
    }
    return outcome;
}
