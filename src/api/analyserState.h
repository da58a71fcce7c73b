// The state behind a lumaqc_analyser handle, shared by the push half (analyser.cpp) and the pull
// half (pull.cpp) of the C interface.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "analysis/engine.h"
#include "api/pushSource.h"
#include "api/summary.h"
#include "run/runEnding.h"
#include "input/decoderSource.h"
#include "input/input.h"
#include "input/lumaConverter.h"
#include "lumaqc/lumaqc.h"
#include "report/events.h"

enum class Mode { Failed, Push, Pull, Live };

class LiveWatch;

// An item waiting to be handed out, with what the public item has no room for.
struct PendingItem {
    lumaqc_item item{};
    std::array<double, EXTRA_COUNT> extra{};
    double confidence = 0.0;
    std::shared_ptr<const lumaqc_live_state> live;  // a live analyser's state at this item
    int64_t at = 0;  // the frame of the row that handed it out; after the last row, the frame after it
};
enum class Phase { Ready, Running, Done };

struct lumaqc_analyser {
    Mode mode = Mode::Failed;
    Phase phase = Phase::Ready;
    std::atomic<bool> busy{false};
    std::atomic<bool> cancelled{false};
    bool callbackStopped = false;  // the callback asked to stop (on the caller's thread)
    std::string message;
    std::string refusal;  // why the settings or the input were refused, for a failed analyser

    int32_t width = 0;
    int32_t height = 0;
    double fps = 25.0;
    int threads = 0;
    int32_t start = 0;
    int64_t count = -1;
    int64_t requested = -1;
    int64_t maxPixels = 0;
    EventOptions events;
    bool extras = true;  // rows carry the extra measures, and events are found

    lumaqc_callback callback = nullptr;
    void* user = nullptr;
    std::mutex itemsMutex;  // the pushed run's engine thread adds rows while the caller takes them
    std::deque<PendingItem> items;
    int64_t nextFrame = 0;     // the frame after the last row taken (the start frame before the first)
    PendingItem current;       // the item last handed out, for lumaqc_item_measure and _confidence
    bool hasCurrent = false;
    lumaqc_note_callback noteCallback = nullptr;
    void* noteUser = nullptr;
    std::deque<std::string> waitingNotes;  // notes made before a note callback was set
    std::unique_ptr<RunSummary> summary;  // made with the settings
    RunOutcome outcome;
    lumaqc_run_details details{};  // filled as the run ends
    std::string summaryJson;
    std::string notes;

    // Push mode.
    std::unique_ptr<PushSource> pushSource;
    std::unique_ptr<LumaConverter> converter;
    int runDepth = 0;  // bit depth of the run's planes, 0 before the first
    std::thread engine;

    // Pull mode.
    std::string path;
    Input input;
    bool compressed = false;
    bool decoderPending = false;  // opened by lumaqc_analyser_open_input: the decoder is still to open
    double fpsAsked = 0.0;        // the settings' fps: 0 takes the stream's
    int openError = 0;            // the errno of a failed opening of the input
    std::unique_ptr<DecoderSource> decoder;

    // Live mode (liveWatch.cpp): the reception and the watch over it.
    std::shared_ptr<LiveWatch> live;

    ~lumaqc_analyser() {
        if (engine.joinable()) {
            cancelled.store(true);
            pushSource->close();
            engine.join();
        }
        if (input.fd >= 0) {
            closeInput(input);
        }
    }

    lumaqc_status fail(lumaqc_status status, const std::string& text) {
        message = text;
        return status;
    }
};

// Helpers both halves use.
lumaqc_analyser* lumaqcAllocate();
// Checks and takes the settings both modes share; empty when they are usable.
std::string lumaqcApplySettings(lumaqc_analyser* a, const lumaqc_settings* s);
// Sets the event option `name` to `value` as the program's option does; the error, empty when taken
// (an unknown name or a refused value changes nothing).
std::string lumaqcSetEventOption(EventOptions& events, const char* name, const char* value);
// Why frames of this size are refused; empty when they are not.
std::string lumaqcSizeProblem(int32_t width, int32_t height, int64_t maxPixels);
// The items of a row and of an event, as the caller gets them.
PendingItem lumaqcRowItem(const lumaqc_analyser* a, const Row& row);
PendingItem lumaqcEventItem(const Event& e, double fps, int kind);
// A row into the summary and the waiting items (any thread).
bool lumaqcTakeRow(lumaqc_analyser* a, const Row& row);
// The waiting items to the callback; false when it stopped the run.
bool lumaqcDeliver(lumaqc_analyser* a);
// After the last row: the events join the items and the summary is written.
void lumaqcClose(lumaqc_analyser* a, const RunEnding& ending);
// The details of a run that has ended; `inputBytes` and `frameBytesRead` as the caller knows them.
void lumaqcRecordDetails(lumaqc_analyser* a, const RunOutcome& outcome, int64_t inputBytes, int64_t frameBytesRead,
                         int decodeStatus);
// Opens a compressed input's decoder after lumaqc_analyser_open_input; fails the analyser when it
// cannot be opened.
lumaqc_status lumaqcOpenDecoder(lumaqc_analyser* a);
// A live analyser's first frame, and its watch (live.cpp).
lumaqc_status lumaqcLiveFirstFrame(lumaqc_analyser* a);
lumaqc_status lumaqcRunLive(lumaqc_analyser* a);
// A note to the note callback, or kept for it until one is set (the caller's thread).
void lumaqcNote(lumaqc_analyser* a, const std::string& line);
// For a call that changes how the run will go: refuses it on an analyser that was not created, or
// once the first frame is pushed or the run starts (`tooLate` says when it belongs).
lumaqc_status lumaqcRefuseUnlessReady(lumaqc_analyser* a, const char* tooLate);

// Marks the analyser in use by the calling thread for the length of a call; refuses a second thread.
class AnalyserUse {
public:
    explicit AnalyserUse(lumaqc_analyser* a);
    ~AnalyserUse();
    bool owned() const { return owned_; }

private:
    lumaqc_analyser* a_;
    bool owned_ = false;
};
