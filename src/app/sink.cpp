/*
 * Wraps the consumer so that running out of memory becomes a false return, which stops the run,
 * and throws std::bad_alloc again only after runAnalysis() has returned.
 */
#include "app/sink.h"

#include <new>

RunOutcome runAnalysisOrThrow(FrameSource& source, const RunConfig& config, const RowConsumer& consume) {
    bool memoryRanOut = false;
    const RunOutcome outcome = runAnalysis(source, config, [&](const Row& row) {
        try {
            return consume(row);
        } catch (const std::bad_alloc&) {
            memoryRanOut = true;
            return false;
        }
    });
    if (memoryRanOut) {
        throw std::bad_alloc();
    }
    return outcome;
}
