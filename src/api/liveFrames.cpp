/*
 * Hands the engine the frames of one stretch, one a call, and queues an Arrival for each that
 * LiveWatch pairs with the row made from it.
 */
#include "api/liveFrames.h"

ReadResult LiveFrames::read(uint8_t* luma) {
    ReadResult result;
    for (;;) {
        if (!holding_) {
            if (stop_->load()) {
                result.status = ReadStatus::End;
                return result;
            }
            const LiveWait got = decoder_->next(&held_, POLL_SECONDS);
            if (got == LiveWait::Ended) {
                end_ = decoder_->endOfStream() ? StretchEnd::EndOfStream : StretchEnd::Lost;
                result.status = ReadStatus::End;
                return result;
            }
            if (got == LiveWait::Timeout) {
                // Counted from the last frame, so short polls add up: with a limit of 2 s, about
                // twenty timeouts of 0.1 s end the stretch.
                if (monoNow() - lastFrame_ >= lossAfter_) {
                    end_ = StretchEnd::Lost;
                    result.status = ReadStatus::End;
                    return result;
                }
                continue;
            }
            holding_ = true;
        }
        lastFrame_ = monoNow();
        // holding_ stays true on this path, so the frame that does not fit opens the next stretch.
        if (held_.width != width_ || held_.height != height_ || !sameRate(held_.fps)) {
            end_ = StretchEnd::NewSegment;
            result.status = ReadStatus::End;
            return result;
        }
        holding_ = false;
        skipped_ += held_.skippedBefore;
        // Dropped frames use up numbers: with next_ at 10 and 3 dropped, this frame is 13 and the
        // following one 14.
        next_ += held_.skippedBefore;
        Arrival a;
        a.frame = static_cast<int32_t>(next_);
        a.skippedNow = held_.skippedBefore;
        a.stamp = LiveStamp{held_.streamTime, held_.wallTime, skipped_};
        arrivals_.push_back(a);
        next_++;
        std::memcpy(luma, held_.luma.data(), held_.luma.size());
        result.bytes = static_cast<int64_t>(held_.luma.size());
        return result;
    }
}
