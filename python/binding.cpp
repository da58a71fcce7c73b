// The compiled half of the Python module: analysers over the C interface, with the GIL released
// while frames are analysed. Rows leave as packed records that lumaqc/__init__.py views as a numpy
// structured array (frame int32, time and the fifteen values float64), states as uint8, and the
// extra measures as packed records of their own (frame int32, one float64 per measure).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumaqc/lumaqc.h"

namespace py = pybind11;

namespace {

// Bytes of one packed record: frame, time, the values.
constexpr size_t RECORD = sizeof(int32_t) + sizeof(double) * (1 + LUMAQC_COLUMN_COUNT);
// Bytes of one packed record of extra measures: frame, the measures.
constexpr size_t MEASURE_RECORD = sizeof(int32_t) + sizeof(double) * LUMAQC_MEASURE_COUNT;

// Set once in the module init, which keeps the reference from PyErr_NewException, so raise() can
// use it for as long as the module's functions can be called.
PyObject* lumaqcError = nullptr;

// Needs the GIL, since it sets a Python error. Argument errors become ValueError and every other
// status becomes lumaqc.Error. The text is copied first, so the analyser may be freed while the
// exception unwinds.
[[noreturn]] void raise(lumaqc_status status, const lumaqc_analyser* a) {
    const std::string message = a != nullptr ? lumaqc_error_message(a) : lumaqc_status_text(status);
    if (status == LUMAQC_ERROR_ARGUMENT) {
        throw py::value_error(message);
    }
    PyErr_SetString(lumaqcError, message.c_str());
    throw py::error_already_set();
}

lumaqc_settings settingsOf(int32_t width, int32_t height, double fps, int32_t threads, int32_t start, int64_t frames,
                           int64_t maxPixels, const py::dict& events) {
    lumaqc_settings s;
    // The defaults go in first, so an event option missing from the dict keeps the library's
    // value.
    lumaqc_settings_init(&s);
    s.width = width;
    s.height = height;
    s.fps = fps;
    s.threads = threads;
    s.start = start;
    s.frames = frames;
    if (maxPixels >= 0) {  // negative: the library's default
        s.max_pixels = maxPixels;
    }
    // Each table entry pairs a keyword with the address of its field in s, so one loop can store
    // any option; the tables are of use only while s lives.
    struct Real {
        const char* name;
        double* field;
    };
    struct Count {
        const char* name;
        int32_t* field;
    };
    lumaqc_event_settings& e = s.events;
    const Real reals[] = {{"freeze_tolerance", &e.freeze_tolerance}, {"flicker_swing", &e.flicker_swing},
                          {"blockiness_below", &e.blockiness_below}, {"blur_above", &e.blur_above},
                          {"interlace_above", &e.interlace_above},   {"noise_above", &e.noise_above},
                          {"block_loss_above", &e.block_loss_above}, {"slice_above", &e.slice_above}};
    const Count counts[] = {{"freeze_frames", &e.freeze_frames},
                            {"flicker_reversals", &e.flicker_reversals},
                            {"flicker_gap", &e.flicker_gap},
                            {"event_frames", &e.event_frames}};
    // Numbers are stored here and text is passed over unchecked, even under an unknown name,
    // because setNamed hands it to the library later. An unknown name with a non-text value raises
    // TypeError before any analyser exists.
    for (const auto& [key, value] : events) {
        const std::string name = py::str(key);
        if (py::isinstance<py::str>(value)) {
            continue;  // set by name once the analyser exists (setNamed)
        }
        bool known = false;
        for (const Real& r : reals) {
            if (name == r.name) {
                *r.field = value.cast<double>();
                known = true;
            }
        }
        for (const Count& c : counts) {
            if (name == c.name) {
                *c.field = value.cast<int32_t>();
                known = true;
            }
        }
        if (!known) {
            throw py::type_error("unknown event option '" + name + "'");
        }
    }
    return s;
}

// The event options given as text, by the program's option names; a refused one raises ValueError.
lumaqc_status setNamed(lumaqc_analyser* a, const py::dict& events, std::string* message) {
    // Reads Python objects, so the GIL must be held. It stops at the first refusal, leaving the
    // options before it applied and the text in message.
    for (const auto& [key, value] : events) {
        if (!py::isinstance<py::str>(value)) {
            continue;
        }
        std::string name = py::str(key);
        // Python keywords have underscores where the program's options have hyphens: flicker_gap
        // becomes flicker-gap.
        std::replace(name.begin(), name.end(), '_', '-');
        const std::string text = py::str(value);
        const lumaqc_status status = lumaqc_set_option(a, name.c_str(), text.c_str());
        if (status != LUMAQC_OK) {
            *message = lumaqc_error_message(a);
            return status;
        }
    }
    return LUMAQC_OK;
}

// The analyser a creating call gave, with the event options given as text set; a refusal of either
// frees it and raises ValueError.
lumaqc_analyser* withNamedOptions(lumaqc_status status, lumaqc_analyser* a, const py::dict& events) {
    std::string message = a != nullptr ? lumaqc_error_message(a) : lumaqc_status_text(status);
    if (status == LUMAQC_OK) {
        status = setNamed(a, events, &message);
    }
    if (status != LUMAQC_OK) {
        lumaqc_analyser_free(a);
        throw py::value_error(message);
    }
    return a;
}

// Rows and events gathered from the items, and turned into Python objects with the GIL held.
struct Gathered {
    const lumaqc_analyser* a = nullptr;  // read for the extra measures of the row in hand
    std::string records;
    std::string states;
    std::string measures;
    // Events are taken from the summary, which holds them with every JSON Lines field.
    void add(const lumaqc_item& item) {
        if (item.kind != LUMAQC_ITEM_ROW) {
            return;
        }
        const lumaqc_row& r = item.row;
        char record[RECORD];
        std::memcpy(record, &r.frame, sizeof r.frame);
        std::memcpy(record + sizeof r.frame, &r.time, sizeof r.time);
        std::memcpy(record + sizeof r.frame + sizeof r.time, r.value, sizeof r.value);
        records.append(record, RECORD);
        states.append(reinterpret_cast<const char*>(r.state), sizeof r.state);
        // A measure the library cannot give for this row is NaN, as JSON Lines writes null.
        double value[LUMAQC_MEASURE_COUNT];
        for (int m = 0; m < LUMAQC_MEASURE_COUNT; m++) {
            if (lumaqc_item_measure(a, m, &value[m]) != LUMAQC_OK) {
                value[m] = std::nan("");
            }
        }
        char extra[MEASURE_RECORD];
        std::memcpy(extra, &r.frame, sizeof r.frame);
        std::memcpy(extra + sizeof r.frame, value, sizeof value);
        measures.append(extra, MEASURE_RECORD);
    }

    py::tuple rowsTuple() const {
        return py::make_tuple(py::bytes(records), py::bytes(states), py::bytes(measures));
    }
};

void drain(lumaqc_analyser* a, Gathered& into) {
    lumaqc_item item;
    int got = 0;
    while (lumaqc_poll(a, &item, &got) == LUMAQC_OK && got != 0) {
        into.add(item);
    }
}

// The closing part of a result: rows, states, extra measures, the summary text and the notes.
py::tuple closing(lumaqc_analyser* a, const Gathered& g) {
    const char* summary = "";
    const char* notes = "";
    lumaqc_summary_json(a, &summary);
    lumaqc_notes(a, &notes);
    return py::make_tuple(py::bytes(g.records), py::bytes(g.states), py::bytes(g.measures), std::string(summary),
                          std::string(notes));
}

// While a long call runs without the GIL, a pending signal (Ctrl-C) is looked at every 50 ms; when
// its handler raises, the run is cancelled and the exception is left for the caller to raise.
struct SignalWatch {
    lumaqc_analyser* a;
    Gathered* gathered;
    // Starting at the present time makes the first row check for signals at once.
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    bool raised = false;

    // Called for each item while the GIL is released. Returning 1 asks the run to stop. Signals
    // are looked at only when an item arrives, so a long wait between rows delays Ctrl-C by as
    // much.
    static int onItem(const lumaqc_item* item, void* user) {
        auto* w = static_cast<SignalWatch*>(user);
        w->gathered->add(*item);
        const auto now = std::chrono::steady_clock::now();
        // Most rows leave here, which keeps the cost of taking the GIL to about twenty times a
        // second.
        if (now < w->next) {
            return 0;
        }
        w->next = now + std::chrono::milliseconds(50);
        py::gil_scoped_acquire gil;
        // Nonzero means a handler raised. The Python error stays set on this thread until
        // analyse() turns it into a C++ exception.
        if (PyErr_CheckSignals() != 0) {
            w->raised = true;
            return 1;
        }
        return 0;
    }
};

class Analyser {
public:
    Analyser(int32_t width, int32_t height, double fps, int32_t threads, int64_t maxPixels, const py::dict& events) {
        const lumaqc_settings s = settingsOf(width, height, fps, threads, 0, -1, maxPixels, events);
        lumaqc_analyser* a = nullptr;
        const lumaqc_status status = lumaqc_analyser_create(&s, &a);
        a_ = withNamedOptions(status, a, events);
        width_ = width;
        height_ = height;
    }
    ~Analyser() { lumaqc_analyser_free(a_); }
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    // One frame; the rows completed so far, as (records, states, measures).
    py::tuple push(const py::array& luma, int bitDepth) {
        const bool wide = py::dtype::of<uint16_t>().is(luma.dtype()) ||
                          (luma.dtype().kind() == 'u' && luma.dtype().itemsize() == 2);
        const bool narrow = luma.dtype().kind() == 'u' && luma.dtype().itemsize() == 1;
        if (!narrow && !wide) {
            throw py::type_error("a luma plane is a 2-D array of uint8, or of uint16 with bit_depth; got dtype " +
                                 std::string(py::str(luma.dtype())));
        }
        if (wide && !luma.dtype().attr("isnative").cast<bool>()) {
            throw py::type_error("uint16 samples must be in native byte order");
        }
        if (narrow && bitDepth != 0 && bitDepth != 8) {
            throw py::value_error("a uint8 plane has 8 bits; bit_depth " + std::to_string(bitDepth) + " needs uint16");
        }
        if (wide && (bitDepth == 0 || bitDepth == 8)) {
            throw py::value_error("a uint16 plane needs bit_depth 9, 10, 12, 14 or 16");
        }
        if (luma.ndim() != 2) {
            throw py::value_error("a luma plane is a 2-D array (height, width); got " + std::to_string(luma.ndim()) +
                                  " dimensions");
        }
        if (luma.shape(0) != height_ || luma.shape(1) != width_) {
            throw py::value_error("the plane is " + std::to_string(luma.shape(1)) + "x" +
                                  std::to_string(luma.shape(0)) + " (width x height); the analyser takes " +
                                  std::to_string(width_) + "x" + std::to_string(height_));
        }
        const ssize_t item = luma.itemsize();
        // Rows of contiguous samples at a positive stride are read in place; anything else is copied.
        py::array plane = luma;
        if (luma.strides(1) != item || luma.strides(0) < item * width_) {
            plane = py::array::ensure(luma, py::array::c_style);
        }
        const size_t stride = static_cast<size_t>(plane.strides(0));
        const size_t size = stride * static_cast<size_t>(height_ - 1) + static_cast<size_t>(item * width_);
        const void* data = plane.data();
        const int depth = narrow ? 8 : bitDepth;
        Gathered g;
        g.a = a_;
        lumaqc_status status;
        {
            py::gil_scoped_release release;
            status = lumaqc_push(a_, data, size, stride, depth);
            drain(a_, g);
        }
        if (status != LUMAQC_OK) {
            raise(status, a_);
        }
        return g.rowsTuple();
    }

    py::tuple finish() {
        Gathered g;
        g.a = a_;
        lumaqc_status status;
        {
            py::gil_scoped_release release;
            status = lumaqc_finish(a_);
            drain(a_, g);
        }
        if (status != LUMAQC_OK) {
            raise(status, a_);
        }
        return closing(a_, g);
    }

private:
    lumaqc_analyser* a_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

py::tuple analyse(const std::string& path, int32_t width, int32_t height, double fps, int64_t frames, int32_t start,
                  int32_t threads, int64_t maxPixels, const py::dict& events) {
    const lumaqc_settings s = settingsOf(width, height, fps, threads, start, frames, maxPixels, events);
    lumaqc_analyser* a = nullptr;
    lumaqc_status status;
    Gathered g;
    SignalWatch watch{nullptr, &g};
    std::string refused;
    {
        py::gil_scoped_release release;
        status = lumaqc_analyser_open(path.c_str(), &s, &a);
        if (status == LUMAQC_OK) {
            py::gil_scoped_acquire gil;  // the option values are Python objects
            status = setNamed(a, events, &refused);
        }
        if (status == LUMAQC_OK && refused.empty()) {
            watch.a = a;
            g.a = a;
            lumaqc_set_callback(a, &SignalWatch::onItem, &watch);
            status = lumaqc_run(a);
        }
    }
    struct Free {
        lumaqc_analyser* a;
        ~Free() { lumaqc_analyser_free(a); }
    } release{a};
    if (watch.raised) {
        throw py::error_already_set();
    }
    if (!refused.empty()) {
        throw py::value_error(refused);
    }
    if (status != LUMAQC_OK) {
        raise(status, a);
    }
    return closing(a, g);
}

// A live watch: the library's run on a thread of its own, its rows and events handed to the Python
// thread through a short queue. A full queue holds the run's callback back, so a slow reader makes
// the library drop frames (counted as skipped) rather than memory grow.
class Watch {
public:
    Watch(const std::string& url, double fps, int64_t frames, int32_t threads, int64_t maxPixels, double lossAfter,
          int32_t reconnectLimit, const py::dict& events) {
        const lumaqc_settings s = settingsOf(0, 0, fps, threads, 0, frames, maxPixels, events);
        lumaqc_live_settings live;
        lumaqc_live_settings_init(&live);
        live.loss_after = lossAfter;
        live.reconnect_limit = reconnectLimit;
        lumaqc_analyser* a = nullptr;
        const lumaqc_status status = lumaqc_analyser_open_live_input(url.c_str(), &s, &live, &a);
        a_ = withNamedOptions(status, a, events);
        lumaqc_set_callback(a_, &Watch::onItem, this);
        lumaqc_set_note_callback(a_, &Watch::onNote, this);
        thread_ = std::thread([this] {
            const lumaqc_status ended = lumaqc_run(a_);
            std::lock_guard<std::mutex> lock(mutex_);
            status_ = ended;
            done_ = true;
            changed_.notify_all();
        });
    }
    ~Watch() {
        stop();
        lumaqc_analyser_free(a_);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The next row or event as a dict with the JSON Lines members; StopIteration at the end.
    py::dict next() {
        for (;;) {
            Item item;
            bool got = false;
            bool done = false;
            {
                py::gil_scoped_release release;
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !items_.empty() || done_; });
                if (!items_.empty()) {
                    item = std::move(items_.front());
                    items_.pop_front();
                    got = true;
                    changed_.notify_all();
                }
                done = !got && done_;
            }
            if (got) {
                return dictOf(item);
            }
            if (done || stopped_) {
                stop();
                if (status_ != LUMAQC_OK && !(status_ == LUMAQC_ERROR_CANCELLED && stopped_) && !reported_) {
                    reported_ = true;
                    raise(status_, a_);
                }
                throw py::stop_iteration();
            }
            if (PyErr_CheckSignals() != 0) {
                stop();
                reported_ = true;
                throw py::error_already_set();
            }
        }
    }

    // Ends the watch after the frame in hand; the items already made can still be read.
    void close() {
        py::gil_scoped_release release;
        stop();
    }

    py::list notes() {
        std::lock_guard<std::mutex> lock(mutex_);
        py::list out;
        for (const std::string& n : notes_) {
            out.append(n);
        }
        return out;
    }

    // The JSON Lines summary once the watch has ended, else "".
    std::string summary() {
        const char* json = "";
        return joined_ && lumaqc_summary_json(a_, &json) == LUMAQC_OK ? json : "";
    }

private:
    struct Item {
        int kind = 0;
        lumaqc_row row{};
        lumaqc_event event{};
        double measure[LUMAQC_MEASURE_COUNT]{};
        double confidence = 0.0;
        lumaqc_live_state live{};
    };
    static constexpr size_t QUEUE = 256;

    static int onItem(const lumaqc_item* item, void* user) {
        auto* w = static_cast<Watch*>(user);
        if (item->kind == LUMAQC_ITEM_LIVE_STATUS) {
            return 0;
        }
        Item it;
        it.kind = item->kind;
        it.row = item->row;
        it.event = item->event;
        lumaqc_item_live(w->a_, &it.live, sizeof it.live);
        if (item->kind == LUMAQC_ITEM_ROW) {
            for (int m = 0; m < LUMAQC_MEASURE_COUNT; m++) {
                lumaqc_item_measure(w->a_, m, &it.measure[m]);
            }
        } else {
            lumaqc_item_confidence(w->a_, &it.confidence);
        }
        std::unique_lock<std::mutex> lock(w->mutex_);
        w->changed_.wait(lock, [&] { return w->items_.size() < QUEUE || w->stopped_; });
        w->items_.push_back(it);
        w->changed_.notify_all();
        return 0;
    }

    static void onNote(const char* line, void* user) {
        auto* w = static_cast<Watch*>(user);
        std::lock_guard<std::mutex> lock(w->mutex_);
        w->notes_.emplace_back(line);
    }

    void stop() {
        if (joined_) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = stopped_ || !done_;
            changed_.notify_all();
        }
        lumaqc_cancel(a_);
        thread_.join();
        joined_ = true;
    }

    static py::dict dictOf(const Item& it) {
        py::dict d;
        if (it.kind == LUMAQC_ITEM_ROW) {
            d["type"] = "frame";
            d["frame"] = it.row.frame;
            d["time"] = it.row.time;
            for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
                d[lumaqc_column_name(c)] = it.row.value[c];
            }
            for (int m = 0; m < LUMAQC_MEASURE_COUNT; m++) {
                d[lumaqc_measure_name(m)] = it.measure[m];
            }
            d["stream_time"] = it.live.stream_time;
            d["wall_time"] = it.live.wall_time;
            d["skipped"] = it.live.frames_skipped;
            return d;
        }
        const lumaqc_event& e = it.event;
        d["type"] = "event";
        d["state"] = it.kind == LUMAQC_ITEM_EVENT ? "closed" : "open";
        d["detector"] = e.detector;
        d["first_frame"] = e.first_frame;
        d["last_frame"] = e.last_frame;
        d["start_seconds"] = e.start_seconds;
        d["end_seconds"] = e.end_seconds;
        d["duration"] = e.duration;
        d["peak"] = e.peak;
        d["confidence"] = it.confidence;
        d["stream_time"] = it.live.stream_time;
        d["wall_time"] = it.live.wall_time;
        return d;
    }

    lumaqc_analyser* a_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::vector<std::string> notes_;
    lumaqc_status status_ = LUMAQC_OK;
    bool done_ = false;     // the run has returned
    bool stopped_ = false;  // the watch was stopped before it ended by itself
    bool joined_ = false;
    bool reported_ = false;  // its error was raised once
};

py::list columns() {
    py::list list;
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        list.append(lumaqc_column_name(c));
    }
    return list;
}

py::list measures() {
    py::list list;
    for (int m = 0; m < LUMAQC_MEASURE_COUNT; m++) {
        list.append(lumaqc_measure_name(m));
    }
    return list;
}

}  // namespace

PYBIND11_MODULE(_lumaqc, m) {
    m.doc() = "Compiled part of lumaqc; use the lumaqc package.";
    lumaqcError = PyErr_NewException("lumaqc.Error", PyExc_RuntimeError, nullptr);
    m.attr("Error") = py::handle(lumaqcError);
    m.attr("RECORD_BYTES") = RECORD;
    m.attr("MEASURE_RECORD_BYTES") = MEASURE_RECORD;
    m.def("version", [] { return std::string(lumaqc_version_string()); });
    m.def("columns", &columns);
    m.def("measures", &measures);
    m.def("analyse", &analyse, py::arg("path"), py::arg("width"), py::arg("height"), py::arg("fps"),
          py::arg("frames"), py::arg("start"), py::arg("threads"), py::arg("max_pixels"), py::arg("events"));
    py::class_<Analyser>(m, "Analyser")
        .def(py::init<int32_t, int32_t, double, int32_t, int64_t, const py::dict&>(), py::arg("width"),
             py::arg("height"), py::arg("fps"), py::arg("threads"), py::arg("max_pixels"), py::arg("events"))
        .def("push", &Analyser::push, py::arg("luma"), py::arg("bit_depth"))
        .def("finish", &Analyser::finish);
    py::class_<Watch>(m, "Watch")
        .def(py::init<const std::string&, double, int64_t, int32_t, int64_t, double, int32_t, const py::dict&>(),
             py::arg("url"), py::arg("fps"), py::arg("frames"), py::arg("threads"), py::arg("max_pixels"),
             py::arg("loss_after"), py::arg("reconnect_limit"), py::arg("events"))
        .def("next", &Watch::next)
        .def("close", &Watch::close)
        .def("notes", &Watch::notes)
        .def("summary", &Watch::summary);
}
