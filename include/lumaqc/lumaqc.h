/* liblumaqc: fifteen no-reference quality indicators on the luma plane of every frame.
 *
 * Plain C, usable from C, C++ and any language that calls C (ctypes, Rust, Go). Results are those of
 * the lumaqc program bit for bit, for any number of threads.
 *
 * An analyser is fed in one of two ways:
 *   push  lumaqc_analyser_create(), then lumaqc_push() once per frame and lumaqc_finish();
 *   pull  lumaqc_analyser_open() on a raw 4:2:0 file, a pipe, "-" or a compressed video, then
 *         lumaqc_run().
 * Rows (one per frame, in frame order) and events reach the caller as items, either through a
 * callback set with lumaqc_set_callback() or by polling with lumaqc_poll(). Events come as they
 * happen: an event is opened right after the row that makes it certain, and closed (with its final
 * fields) right after the row that ends it (the first row past its interval; for flicker, the row
 * where its gap has passed) or after the last row. Closed events therefore come in the order they
 * close; the summary (lumaqc_summary_json) lists them sorted by first frame, as the program does.
 *
 * Errors: every function that can fail returns a lumaqc_status; LUMAQC_OK is 0. After a failure,
 * lumaqc_error_message() gives a one-line message. Functions that cannot fail (version, names) return
 * their value directly.
 *
 * Threads: different analysers may be used on different threads at once. One analyser is used by
 * one thread at a time; a call made while another thread is inside a call on the same analyser is
 * refused with LUMAQC_ERROR_BUSY and changes nothing. lumaqc_cancel() is the exception: any thread
 * (or a signal handler) may call it at any time. Callbacks run on the thread that made the call
 * (lumaqc_push, lumaqc_finish or lumaqc_run), inside that call; they must not call into the same
 * analyser except lumaqc_cancel(), lumaqc_item_measure(), lumaqc_item_confidence() and
 * lumaqc_item_frame().
 */
#ifndef LUMAQC_LUMAQC_H
#define LUMAQC_LUMAQC_H

#include <stddef.h>
#include <stdint.h>

#if defined(LUMAQC_BUILDING_LIBRARY)
#define LUMAQC_API __attribute__((visibility("default")))
#else
#define LUMAQC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this header. lumaqc_version() gives the library's at run time. */
#define LUMAQC_VERSION_MAJOR 1
#define LUMAQC_VERSION_MINOR 6
#define LUMAQC_VERSION_PATCH 0
#define LUMAQC_VERSION_STRING "1.6.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH */
#define LUMAQC_VERSION_NUMBER (LUMAQC_VERSION_MAJOR * 10000 + LUMAQC_VERSION_MINOR * 100 + LUMAQC_VERSION_PATCH)

/* The most worker threads an analyser uses (lumaqc_settings.threads), since 1.4. */
#define LUMAQC_THREADS_MAX 64

/* The frame rates an analyser and the program take (lumaqc_settings.fps, --fps), since 1.6. */
#define LUMAQC_FPS_MIN 0.01
#define LUMAQC_FPS_MAX 1000.0

/* The max_pixels lumaqc_settings_init() gives, the program's --max-pixels default, since 1.6. */
#define LUMAQC_MAX_PIXELS_DEFAULT 40000000

/* What a call returns. lumaqc_status_text() names each; lumaqc_error_message() says what happened. */
typedef enum lumaqc_status {
    LUMAQC_OK = 0,
    LUMAQC_ERROR_ARGUMENT = 1,     /* a null pointer, a bad size, stride, bit depth or setting */
    LUMAQC_ERROR_STATE = 2,        /* the call does not fit the analyser's state (wrong order, wrong mode) */
    LUMAQC_ERROR_BUSY = 3,         /* another thread is inside a call on this analyser */
    LUMAQC_ERROR_INPUT = 4,        /* the input cannot be opened, read or decoded */
    LUMAQC_ERROR_MEMORY = 5,       /* out of memory */
    LUMAQC_ERROR_UNSUPPORTED = 6,  /* needs the FFmpeg module, which cannot be loaded */
    LUMAQC_ERROR_CANCELLED = 7,    /* lumaqc_cancel() or a callback stopped the run */
    LUMAQC_ERROR_INTERNAL = 8      /* an indicator failed */
} lumaqc_status;

/* The fifteen columns, in report order. */
typedef enum lumaqc_column {
    LUMAQC_COL_BLOCKINESS = 0,
    LUMAQC_COL_SPATIAL_ACTIVITY,
    LUMAQC_COL_LETTERBOX,
    LUMAQC_COL_PILLARBOX,
    LUMAQC_COL_BLOCK_LOSS,
    LUMAQC_COL_BLUR,
    LUMAQC_COL_TEMPORAL_ACT,
    LUMAQC_COL_BLACKOUT,
    LUMAQC_COL_FREEZING,
    LUMAQC_COL_EXPOSURE,
    LUMAQC_COL_CONTRAST,
    LUMAQC_COL_INTERLACE,
    LUMAQC_COL_NOISE,
    LUMAQC_COL_SLICE,
    LUMAQC_COL_FLICKERING,
    LUMAQC_COLUMN_COUNT
} lumaqc_column;

/* Measures of a frame beyond the fifteen columns, the evidence some detectors read; JSON Lines
 * writes them under lumaqc_measure_name(). Read with lumaqc_item_measure(). More may be added at the
 * end: lumaqc_measure_name() gives NULL past the last, and LUMAQC_MEASURE_COUNT is the number this
 * header knows (since 1.4). */
typedef enum lumaqc_measure {
    LUMAQC_MEASURE_MEAN_LUMA = 0,  /* mean luma of the frame, 0 to 255 */
    LUMAQC_MEASURE_FIELD_COMB = 1, /* of sampled pixels that move, the share combing across the fields; NaN if still */
    LUMAQC_MEASURE_GRID_STEPS = 2, /* mean step across the 8-pixel grid over that at other offsets; NaN if flat */
    LUMAQC_MEASURE_STILL_CHANGE = 3, /* change from the frame before of the stillest quarter of 8x8 blocks (since 1.6) */
    LUMAQC_MEASURE_COUNT
} lumaqc_measure;

/* How a row's value came about. */
typedef enum lumaqc_value_state {
    LUMAQC_MEASURED = 0,      /* measured on this frame */
    LUMAQC_KEPT = 1,          /* the frame could not be measured; the previous row's value is kept (0 first) */
    LUMAQC_NOT_MEASURED = 2   /* the indicator does not measure this frame: the value is -1 */
} lumaqc_value_state;

/* One analysed frame. Values are the computed doubles, as JSON Lines holds them: flags are 0 or 1,
 * exposure is not yet truncated to the integer the log prints; NaN and infinity are possible. */
typedef struct lumaqc_row {
    int32_t frame;                         /* index of the frame in the input (start frame counted) */
    double time;                           /* frame / fps, in seconds */
    double value[LUMAQC_COLUMN_COUNT];
    uint8_t state[LUMAQC_COLUMN_COUNT];    /* lumaqc_value_state of each value */
} lumaqc_row;

/* An interval of frames a detector flags. Its confidence (0 to 1: how far past its threshold and
 * for how long) is read with lumaqc_item_confidence() and is in the summary's events
 * (lumaqc_summary_json); this struct keeps its v1 layout because lumaqc_poll() writes it into the
 * caller's memory. */
typedef struct lumaqc_event {
    const char* detector;  /* "blackout", "freezing", "freeze", "flicker", "blockiness", "blur", ... */
    int32_t first_frame;   /* first frame of the interval */
    int32_t last_frame;    /* last frame, inclusive */
    double start_seconds;  /* first_frame / fps */
    double end_seconds;    /* (last_frame + 1) / fps */
    double duration;       /* end_seconds - start_seconds, in seconds */
    double peak;           /* the most extreme value read inside the interval; NaN for flags */
} lumaqc_event;

/* What an item holds. */
typedef enum lumaqc_item_kind {
    LUMAQC_ITEM_ROW = 1,          /* a frame's row */
    LUMAQC_ITEM_EVENT = 2,        /* an event whose interval has closed: every field is final */
    LUMAQC_ITEM_EVENT_OPENED = 3  /* an event that is certain from this row on (its run is long enough,
                                     a flicker group has changed direction often enough): the detector
                                     and first_frame are final, the rest as they stand at this row */
} lumaqc_item_kind;

/* A row or an event. The event's detector text is static. */
typedef struct lumaqc_item {
    int kind;  /* lumaqc_item_kind */
    lumaqc_row row;
    lumaqc_event event;
} lumaqc_item;

/* Event detectors, as the program's options set them. A threshold or tolerance of NaN switches its
 * detector off; frame counts are 1 to 3600000. */
typedef struct lumaqc_event_settings {
    double freeze_tolerance;    /* --freeze-tolerance, 0.03 */
    int32_t freeze_frames;      /* --freeze-frames, 2 */
    double flicker_swing;       /* --flicker-swing, 0 */
    int32_t flicker_reversals;  /* --flicker-reversals, 2 */
    int32_t flicker_gap;        /* --flicker-gap, 4 */
    double blockiness_below;    /* --blockiness-below, 0.15 */
    double blur_above;          /* --blur-above, 20 */
    double interlace_above;     /* --interlace-above, 0.1 */
    double noise_above;         /* --noise-above, 8 */
    double block_loss_above;    /* --block-loss-above, NaN (off) */
    double slice_above;         /* --slice-above, NaN (off) */
    int32_t event_frames;       /* --event-frames, 3 */
} lumaqc_event_settings;

typedef struct lumaqc_settings {
    int32_t width;       /* push and raw input: frame size in pixels; 0 for a compressed video */
    int32_t height;
    double fps;          /* frame rate for times and events; 0: the stream's, else 25 */
    int32_t threads;     /* worker threads, at most LUMAQC_THREADS_MAX; 0: one per core the process may use
                            (half of them for a compressed video); 1: none */
    int32_t start;       /* pull: index of the first frame to analyse */
    int64_t frames;      /* pull: frames to analyse; -1: until the input ends */
    int64_t max_pixels;  /* larger frames are refused (lumaqc_settings_init: 40000000, the program's
                            --max-pixels default); 0: no limit but the program's (3 * W * H < 2^31) */
    lumaqc_event_settings events;
} lumaqc_settings;

/* An analyser: one run over one input, pushed or opened. Opaque; made by lumaqc_analyser_create()
 * or lumaqc_analyser_open(), released by lumaqc_analyser_free(). */
typedef struct lumaqc_analyser lumaqc_analyser;

/* Called with every item, in order. Return 0 to go on, anything else to stop the run (the call then
 * returns LUMAQC_ERROR_CANCELLED). */
typedef int (*lumaqc_callback)(const lumaqc_item* item, void* user);

/* Called with each note: one line of text without its newline, for the user to read (the program
 * prints it on standard error after "lumaqc: "). The text is valid during the call only. */
typedef void (*lumaqc_note_callback)(const char* line, void* user);

/* The library's version as MAJOR * 10000 + MINOR * 100 + PATCH. Thread-safe. */
LUMAQC_API int lumaqc_version(void);

/* The library's version as text, "1.6.0". Thread-safe. */
LUMAQC_API const char* lumaqc_version_string(void);

/* The JSON Lines name of a column ("blockiness", ..., "flickering"), NULL out of range. Thread-safe. */
LUMAQC_API const char* lumaqc_column_name(int column);

/* A short text for a status ("invalid argument", ...). Thread-safe. */
LUMAQC_API const char* lumaqc_status_text(int status);

/* Fills `settings` with the program's defaults: no size, fps 0, threads 0, start 0, frames -1,
 * max_pixels 40000000 and the default detectors. Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_settings_init(lumaqc_settings* settings);

/* Creates an analyser that is pushed frames of settings->width x settings->height. *out receives a
 * handle even when the settings are refused (then it is failed: lumaqc_error_message() says why and
 * every other call returns LUMAQC_ERROR_STATE); it is NULL only when memory runs out.
 * Release it with lumaqc_analyser_free(). Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_analyser_create(const lumaqc_settings* settings, lumaqc_analyser** out);

/* Opens `path` for lumaqc_run(): with width and height set, a raw planar 4:2:0 file, pipe or "-"
 * (standard input); with both 0, a compressed video decoded through the FFmpeg module. The handle
 * is returned as by lumaqc_analyser_create(). Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_analyser_open(const char* path, const lumaqc_settings* settings,
                                              lumaqc_analyser** out);

/* Releases the analyser, stopping its work. NULL is allowed. No call on it may be running. */
LUMAQC_API lumaqc_status lumaqc_analyser_free(lumaqc_analyser* analyser);

/* The message of the last failed call on the analyser, "" when none failed. A call refused with
 * LUMAQC_ERROR_BUSY leaves its message for the refused thread only, so the text the working thread
 * reads is never changed under it. Valid until the next call on the analyser from this thread. */
LUMAQC_API const char* lumaqc_error_message(const lumaqc_analyser* analyser);

/* Sets (or with NULL removes) the callback. Items not yet delivered are then delivered through it.
 * Without a callback items wait for lumaqc_poll(). */
LUMAQC_API lumaqc_status lumaqc_set_callback(lumaqc_analyser* analyser, lumaqc_callback callback, void* user);

/* Takes the next waiting item: *got is 1 and *item filled, or 0 when none waits. */
LUMAQC_API lumaqc_status lumaqc_poll(lumaqc_analyser* analyser, lumaqc_item* item, int* got);

/* Push mode: hands over the luma plane of the next frame. bit_depth 8: `plane` holds uint8_t
 * samples; 9, 10, 12, 14 or 16: uint16_t samples in native byte order, converted to 8 bits exactly
 * as the program converts decoded video of that depth. `stride` is the distance between rows in
 * bytes (at least width samples), `size` the bytes readable from `plane` (at least
 * stride * (height - 1) + the bytes of one row). The plane is copied before the call returns; the
 * frame is analysed in the background, and rows completed so far are delivered. */
LUMAQC_API lumaqc_status lumaqc_push(lumaqc_analyser* analyser, const void* plane, size_t size, size_t stride,
                                     int bit_depth);

/* Push mode: ends the input, waits for the last rows and the events still open, and delivers them. */
LUMAQC_API lumaqc_status lumaqc_finish(lumaqc_analyser* analyser);

/* Pull mode: analyses the input and delivers its rows and events. Without a callback every item
 * waits for lumaqc_poll() (about 250 bytes a frame). Returns LUMAQC_ERROR_INPUT when a read or
 * the decoder failed: the rows before are delivered and the message says what happened. */
LUMAQC_API lumaqc_status lumaqc_run(lumaqc_analyser* analyser);

/* Stops a run or a push after the frame in hand; the call in progress returns
 * LUMAQC_ERROR_CANCELLED. Thread-safe and async-signal-safe. */
LUMAQC_API lumaqc_status lumaqc_cancel(lumaqc_analyser* analyser);

/* After lumaqc_finish() or lumaqc_run(): the frames analysed. */
LUMAQC_API lumaqc_status lumaqc_frames(const lumaqc_analyser* analyser, int64_t* frames);

/* After lumaqc_finish() or lumaqc_run(): the summary object of JSON Lines, byte for byte as the
 * program writes it ({"type":"summary","frames":...,"end":...,"indicators":{...},"events":[...]}),
 * valid as long as the analyser. */
LUMAQC_API lumaqc_status lumaqc_summary_json(const lumaqc_analyser* analyser, const char** json);

/* After lumaqc_run(): how the input ended short of what was asked (a cut or damaged stream, fewer
 * frames than asked), one line each, "" when it did not. The run still returns LUMAQC_OK then; a
 * read or decoding error returns LUMAQC_ERROR_INPUT with the same text as its message. */
LUMAQC_API lumaqc_status lumaqc_notes(const lumaqc_analyser* analyser, const char** notes);

/* Pull mode, after lumaqc_analyser_open(): the size and rate the run uses (for a compressed video,
 * those of the stream). */
LUMAQC_API lumaqc_status lumaqc_stream_info(const lumaqc_analyser* analyser, int32_t* width, int32_t* height,
                                            double* fps);

/* The JSON Lines name of a measure ("mean_luma", "field_comb", "grid_steps", "still_change"), NULL out of
 * range.
 * Thread-safe. */
LUMAQC_API const char* lumaqc_measure_name(int measure);

/* Sets one setting by the name of the program's option, without its dashes, and its value as text, as
 * the program's command line takes it: the event detectors' "freeze-tolerance", "freeze-ratio",
 * "freeze-frames", "flicker-swing", "flicker-mean-swing", "flicker-reversals", "flicker-gap",
 * "blockiness-below", "blur-above", "interlace-above", "noise-above", "block-loss-above",
 * "slice-above", "event-frames", "baseline-frames", "baseline-margin" and "event-gap". It overrides
 * the value lumaqc_settings gave. Allowed before the first lumaqc_push() or lumaqc_run() only
 * (LUMAQC_ERROR_STATE later); an unknown name or a value the program refuses is LUMAQC_ERROR_ARGUMENT
 * with the program's message, and changes nothing. */
LUMAQC_API lumaqc_status lumaqc_set_option(lumaqc_analyser* analyser, const char* name, const char* value);

/* The extra measure `measure` (lumaqc_measure) of the row item last handed out: inside the callback,
 * the item it was called with; after lumaqc_poll(), the item it gave. LUMAQC_ERROR_STATE when that
 * item is no row or there is none, LUMAQC_ERROR_ARGUMENT for an unknown measure. Callable from the
 * callback, on its thread. */
LUMAQC_API lumaqc_status lumaqc_item_measure(const lumaqc_analyser* analyser, int measure, double* value);

/* The confidence (0 to 1) of the event item last handed out, as for lumaqc_item_measure(); for an
 * event just opened, as it stands at that row. LUMAQC_ERROR_STATE when that item is no event. */
LUMAQC_API lumaqc_status lumaqc_item_confidence(const lumaqc_analyser* analyser, double* confidence);

/* Sets (or with NULL removes) the callback of notes: what the program would tell on standard error
 * about the input, in its order. lumaqc_analyser_open() keeps the notes of the opening (a turn the
 * file asks for that is not applied, a stream rate that is not used), and they are delivered when the
 * callback is set; lumaqc_run() delivers the notes of its ending (those of lumaqc_notes()) as it ends,
 * before the events still open. Without a callback notes wait, and are delivered when one is set. */
LUMAQC_API lumaqc_status lumaqc_set_note_callback(lumaqc_analyser* analyser, lumaqc_note_callback callback,
                                                  void* user);

/* How a run ended (lumaqc_run_details.end). */
typedef enum lumaqc_run_end {
    LUMAQC_END_COMPLETE = 0,       /* every requested frame was analysed */
    LUMAQC_END_END_OF_INPUT = 1,   /* the input ended at a frame boundary (before the count asked, or with none) */
    LUMAQC_END_INCOMPLETE = 2,     /* the input ended inside a frame */
    LUMAQC_END_READ_ERROR = 3,     /* a read failed */
    LUMAQC_END_INTERRUPTED = 4,    /* lumaqc_cancel() stopped it */
    LUMAQC_END_OUTPUT_CLOSED = 5   /* the callback stopped it */
} lumaqc_run_end;

/* What lies behind a finished run's status and notes. */
typedef struct lumaqc_run_details {
    int32_t end;               /* lumaqc_run_end */
    int32_t failed_frame;      /* the frame whose read ended the run (INCOMPLETE, READ_ERROR); for
                                  END_OF_INPUT, the frame after the last one read */
    int64_t frames;            /* rows delivered */
    int64_t expected;          /* frames the run was to analyse; -1: until the input ends */
    int64_t input_bytes;       /* a file's size, or the bytes read from a stream (pipe, FIFO, "-") */
    int64_t frame_bytes_read;  /* luma bytes read of the frame the run ended in */
    int32_t read_error;        /* the errno of a failed read, else 0 */
    int32_t decode_status;     /* a compressed video: 0 whole, 2 damaged or cut short, 3 frame size changed,
                                  255 not decodable (the program's exit statuses); else 0 */
} lumaqc_run_details;

/* Opens `path` as lumaqc_analyser_open() does, but stops before the decoder: the input is opened and
 * checked (a directory or a device that is no stream is refused; a raw file's frames are counted),
 * and a compressed video's decoder is opened by lumaqc_open_decoder() or, at the latest, by
 * lumaqc_run(). In between, the caller can compare its outputs with the input
 * (lumaqc_input_identity) and set the note callback. Open and free without running, this is a
 * check of the input as a run would make it. The handle is returned as by lumaqc_analyser_create().
 * Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_analyser_open_input(const char* path, const lumaqc_settings* settings,
                                                    lumaqc_analyser** out);

/* After lumaqc_analyser_open_input(): opens a compressed video's decoder, settles the stream's size
 * and rate and makes the opening's notes; LUMAQC_OK at once for raw input or when it is open already.
 * On failure the analyser becomes failed, as a refused lumaqc_analyser_open() leaves it. */
LUMAQC_API lumaqc_status lumaqc_open_decoder(lumaqc_analyser* analyser);

/* Pull mode, once the input is open: the device and inode of the input, so that a caller can refuse
 * to write an output over it. *is_file is 1 for anything but a character device (a file, a FIFO, a
 * pipe), and 0 for a character device (a terminal, /dev/null), which no output can harm; *device and
 * *inode are then 0. */
LUMAQC_API lumaqc_status lumaqc_input_identity(const lumaqc_analyser* analyser, uint64_t* device, uint64_t* inode,
                                               int* is_file);

/* After a failed lumaqc_analyser_open() or lumaqc_analyser_open_input(): the errno with which the
 * input could not be opened, or 0 when it was opened (or refused for another reason). */
LUMAQC_API lumaqc_status lumaqc_open_error(const lumaqc_analyser* analyser, int* error);

/* Whether rows carry the extra measures (lumaqc_measure); on by default. The event detectors read
 * them, so with them off no event is found and the summary lists none; a caller that needs neither
 * saves their cost. Allowed before the first lumaqc_push() or lumaqc_run() only. */
LUMAQC_API lumaqc_status lumaqc_set_extra_measures(lumaqc_analyser* analyser, int on);

/* After lumaqc_finish() or lumaqc_run(), whatever it returned: how the run ended. `size` is
 * sizeof(lumaqc_run_details) as the caller knows it; members past it are not written. */
LUMAQC_API lumaqc_status lumaqc_run_details_get(const lumaqc_analyser* analyser, lumaqc_run_details* details,
                                                size_t size);

/* Since 1.4: the texts the program writes of a run, so that any caller can write the same. */

/* The two tables a row prints in (lumaqc_row_header, lumaqc_row_text). */
typedef enum lumaqc_text_style {
    LUMAQC_TEXT_CONSOLE = 0, /* the program's standard output */
    LUMAQC_TEXT_LOG = 1      /* the tab-separated log */
} lumaqc_text_style;

/* The header line of the table, with its newline ("Frame: \t..."); NULL for an unknown style.
 * Thread-safe. */
LUMAQC_API const char* lumaqc_row_header(int style);

/* Writes the row's line of the table, with its newline and a terminating zero, into `buffer` of
 * `size` bytes (truncated to fit, as snprintf does). Returns the length of the whole line without
 * its zero, or 0 for an unknown style. Values print as the program prints them: flags as 0 or 1,
 * exposure truncated to an integer. Thread-safe. */
LUMAQC_API size_t lumaqc_row_text(const lumaqc_row* row, int style, char* buffer, size_t size);

/* The name JSON Lines gives a lumaqc_run_end in the summary's "end" ("complete", "end_of_input",
 * "incomplete", "read_error", "interrupted", "output_closed"), NULL out of range. Thread-safe. */
LUMAQC_API const char* lumaqc_run_end_name(int end);

/* Pull mode, once the input is open (since 1.4): what a run of it will read. */
typedef struct lumaqc_input_info {
    int32_t stream;    /* 1: read front to back (a pipe, a FIFO, a character device, "-"); 0: a file */
    int64_t size;      /* a file's size in bytes; 0 for a stream */
    int64_t expected;  /* frames the run analyses when the input holds them all (a raw file's whole
                          frames from the start frame, or the frames asked for); -1: until it ends */
} lumaqc_input_info;

/* Fills `info` (`size` is sizeof(lumaqc_input_info) as the caller knows it; members past it are not
 * written). LUMAQC_ERROR_STATE unless the analyser was opened. */
LUMAQC_API lumaqc_status lumaqc_input_info_get(const lumaqc_analyser* analyser, lumaqc_input_info* info,
                                               size_t size);

/* The frame at which the item last handed out (as for lumaqc_item_measure()) came (since 1.4): a
 * row's own frame; for an event, the frame of the row that opened or closed it, or the frame after
 * the last row for the events still open when the input ended. LUMAQC_ERROR_STATE when no item
 * was handed out. Callable from the callback, on its thread. */
LUMAQC_API lumaqc_status lumaqc_item_frame(const lumaqc_analyser* analyser, int64_t* frame);

/* How a column's value prints (lumaqc_column_info.kind), since 1.4. */
typedef enum lumaqc_value_kind {
    LUMAQC_KIND_REAL = 0,  /* a real number, printed as it is */
    LUMAQC_KIND_FLAG = 1,  /* 0 or 1 */
    LUMAQC_KIND_LEVEL = 2  /* printed truncated toward zero to an integer (exposure) */
} lumaqc_value_kind;

/* A column as the program shows it (since 1.4): its names, its cells in the console and the log,
 * and the guide to reading it. Every text is static. */
typedef struct lumaqc_column_info {
    const char* name;            /* the JSON Lines name, as lumaqc_column_name() */
    const char* short_name;      /* the name messages use */
    int32_t kind;                /* lumaqc_value_kind */
    const char* console_header;  /* the header cell of the console table, separators included */
    const char* log_header;      /* the header cell of the log */
    const char* console_format;  /* the printf conversion of the value and the separators after it */
    const char* log_format;
    const char* title;           /* the guide: the column's name for people */
    const char* unit;
    const char* axis;            /* a short unit for a chart's axis */
    const char* worse;           /* which direction means worse */
    const char* clean;           /* typical range on clean content */
    const char* impaired;        /* ranges under the impairments it responds to */
    const char* blind;           /* impairments it does not see */
} lumaqc_column_info;

/* Fills `info` for `column` (0 to LUMAQC_COLUMN_COUNT - 1); `size` is sizeof(lumaqc_column_info) as
 * the caller knows it, and members past it are not written. LUMAQC_ERROR_ARGUMENT out of range.
 * Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_column_describe(int column, lumaqc_column_info* info, size_t size);

/* The JSON Lines line of a row (since 1.4), without its newline: {"type":"frame","frame":...,
 * "time": frame / fps, each column under lumaqc_column_name(), then the first `measure_count` extra
 * measures of `measures` (in lumaqc_measure order, at most LUMAQC_MEASURE_COUNT) under
 * lumaqc_measure_name()}. Numbers are in their shortest round-trip form, NaN and infinity null.
 * Written into `buffer` as lumaqc_row_text() writes; returns the whole length, 0 for a NULL row or
 * a NULL `measures` with a count. Thread-safe. */
LUMAQC_API size_t lumaqc_row_json(const lumaqc_row* row, const double* measures, size_t measure_count, double fps,
                                  char* buffer, size_t size);

/* The JSON Lines line of an event as it opens (`opened` 1) or closes (0), since 1.4, without its
 * newline: {"type":"event","state":"open"|"closed","detector",...,"confidence"}, with the members
 * the summary's events have (times from first_frame, last_frame and fps). Written and returned as
 * by lumaqc_row_json(). Thread-safe. */
LUMAQC_API size_t lumaqc_event_json(const lumaqc_event* event, double confidence, int opened, double fps,
                                    char* buffer, size_t size);

/* Since 1.5: watching a live input. */

/* How a live input is watched.
 *
 * lumaqc_analyser_open_live() watches a network stream (udp://, rtp://, srt://, rtmp://, http(s)://
 * for HLS and DASH) or a transport stream on standard input ("-") as it arrives, through the FFmpeg
 * module, as the program's --live does. lumaqc_run() then analyses frames as they are received and
 * goes on until the stream ends (standard input closed), the attempts to regain a lost signal run
 * out, settings->frames rows have been delivered, or lumaqc_cancel() is called (the usual end: the
 * run then returns LUMAQC_ERROR_CANCELLED after delivering the events still open).
 *
 * The watch runs stretch by stretch. A stretch holds frames of one size and rate, and ends when no
 * frame has come for loss_after seconds (the signal is lost: the input is reopened, with pauses of
 * 0.25 s doubling up to 8 s, until frames return or reconnect_limit attempts in a row have failed),
 * or when the size or rate changes (a new segment). The detectors start afresh with each stretch.
 * Rows number the frames as received: a frame dropped because the analysis fell behind keeps its
 * number, and a lost signal advances the number by the frame periods it lasted. A row's time and an
 * event's seconds count frames at the first stretch's rate (lumaqc_stream_info), as the program's
 * JSON Lines does; the stream's own clock is in lumaqc_item_live().
 *
 * Besides the detectors' events, items of kind LUMAQC_ITEM_EVENT_OPENED and LUMAQC_ITEM_EVENT come
 * for what happens to the input, with these detectors:
 *   "signal_lost"     from the frame number where frames stopped to the last one the loss skipped;
 *                     closed with peak = the seconds it lasted, when frames return or the watch ends
 *   "new_segment"     opened and closed at once at the first frame of a new size or rate; peak = the
 *                     number of the segment that ends (1 for the first change)
 *   "frames_skipped"  the frames dropped because the analysis could not keep up, first to last
 *                     frame dropped; peak = frames dropped; it closes once a second of frames has
 *                     gone by without a drop
 * and items of kind LUMAQC_ITEM_LIVE_STATUS tell the input's state (lumaqc_item_live()): at the
 * start, whenever it changes (signal lost or back, frames skipped, a new segment) and about once a
 * second. Notes (lumaqc_set_note_callback) say, as the program's standard error does, when the signal
 * is lost and back, a new segment, attempts that fail, a stream without a usable rate, and how it
 * ended.
 *
 * Threads: as for any analyser; lumaqc_run() blocks the calling thread for the watch, the callbacks
 * run on it, and any thread or a signal handler may end it with lumaqc_cancel(). Reception and
 * decoding run on a thread of their own, so a callback that takes long makes frames be dropped
 * (counted as skipped), never queued without bound; standard input is never dropped from, its
 * writer is held back instead. */
typedef struct lumaqc_live_settings {
    double loss_after;        /* seconds without a frame that make the signal lost, 0.1 to 3600; 2 */
    int32_t reconnect_limit;  /* failed attempts in a row to reopen before the watch gives up; -1: never */
} lumaqc_live_settings;

/* The item kind a live analyser adds to lumaqc_item_kind. */
typedef enum lumaqc_live_item_kind {
    LUMAQC_ITEM_LIVE_STATUS = 4  /* the state of the input; read it with lumaqc_item_live() */
} lumaqc_live_item_kind;

/* The live state that goes with an item. */
typedef struct lumaqc_live_state {
    double stream_time;      /* a row: the frame's presentation time on the stream's clock, in seconds;
                                an event: that of the frame that made the change; a status: the last
                                row's (0 before the first) */
    double wall_time;        /* a row: when the frame was decoded; an event: when the change was seen;
                                a status: when it was made (seconds since the Unix epoch) */
    int64_t frames_skipped;  /* frames dropped because the analysis fell behind, since the watch began */
    int64_t decode_errors;   /* packets or frames the decoder rejected */
    int64_t segments;        /* 1 + the changes of frame size or rate */
    int32_t signal;          /* 1 while frames arrive, 0 while the signal is lost */
    int32_t width;           /* the current segment's frame size and rate */
    int32_t height;
    double fps;
    double lag_seconds;      /* how far the last analysed frame is behind the wall clock */
} lumaqc_live_state;

/* Fills `live` with the defaults: loss_after 2, reconnect_limit -1. Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_live_settings_init(lumaqc_live_settings* live);

/* Makes an analyser that watches `url` (or "-" for standard input) and starts receiving, without
 * waiting: the first frame is awaited by lumaqc_open_decoder() or, at the latest, by lumaqc_run().
 * settings->width and height must be 0 (the stream gives them) and start 0; fps 0 takes the stream's
 * rate (25 when it gives none usable), frames -1 watches without a limit; `live` NULL takes the
 * defaults. The handle is returned as by lumaqc_analyser_create(). Thread-safe.
 *
 * On a live analyser, lumaqc_open_decoder() waits for the first frame, reopening the input as a lost
 * signal would (with a note the first time it fails); lumaqc_cancel() from another thread or a signal
 * handler ends the wait. It returns LUMAQC_ERROR_INPUT when the stream ended or the attempts ran out
 * before a frame came (the message says so: "URL: gave up after 1 failed attempt: ..."),
 * LUMAQC_ERROR_CANCELLED on lumaqc_cancel(), LUMAQC_ERROR_UNSUPPORTED without the FFmpeg module; the
 * analyser is then failed. lumaqc_run() returns LUMAQC_ERROR_INPUT, after delivering every item, when
 * a lost signal was not regained within reconnect_limit attempts, LUMAQC_OK when standard input ended
 * or the frames asked for were delivered. Without a callback the items of a watch wait for
 * lumaqc_poll() until lumaqc_run() returns, so a watch without a frame limit needs a callback. */
LUMAQC_API lumaqc_status lumaqc_analyser_open_live_input(const char* url, const lumaqc_settings* settings,
                                                         const lumaqc_live_settings* live, lumaqc_analyser** out);

/* lumaqc_analyser_open_live_input(), then lumaqc_open_decoder(): returns once the first frame has
 * come, its size and rate known (lumaqc_stream_info). Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_analyser_open_live(const char* url, const lumaqc_settings* settings,
                                                   const lumaqc_live_settings* live, lumaqc_analyser** out);

/* The live state of the item last handed out (as for lumaqc_item_measure()): for a row, an event or
 * a status of a live analyser. LUMAQC_ERROR_STATE when there is none or the analyser is not live.
 * `size` is sizeof(lumaqc_live_state) as the caller knows it; members past it are not written.
 * Callable from the callback, on its thread. */
LUMAQC_API lumaqc_status lumaqc_item_live(const lumaqc_analyser* analyser, lumaqc_live_state* state, size_t size);

/* Since 1.6: what every summary says of a column, and the texts of the program's refusals. */

/* A column's statistics over the values added to it, as the summary's "indicators" give them: a
 * value is measured when it is finite and not -1 (the mark of a frame the indicator does not
 * measure); min, max and the sum in the order added are over the measured values. Made with
 * lumaqc_column_stats_init(), grown with lumaqc_column_stats_add(); it is the caller's memory, and
 * any thread may use its own. */
typedef struct lumaqc_column_stats {
    int64_t measured;      /* values measured */
    int64_t non_finite;    /* NaN or infinite values */
    int64_t not_measured;  /* values of -1 */
    double min;            /* +infinity while none is measured */
    double max;            /* -infinity while none is measured */
    double sum;
} lumaqc_column_stats;

/* Empties `stats`. LUMAQC_ERROR_ARGUMENT for NULL. Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_column_stats_init(lumaqc_column_stats* stats);

/* Adds the next value of the column. LUMAQC_ERROR_ARGUMENT for NULL. Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_column_stats_add(lumaqc_column_stats* stats, double value);

/* The mean of the measured values (sum / measured), NaN when none was measured or for NULL.
 * Thread-safe. */
LUMAQC_API double lumaqc_column_stats_mean(const lumaqc_column_stats* stats);

/* Writes why a picture of width x height is refused under a limit of max_pixels pixels, as the
 * program and the decoder say it ("the picture size WxH (N pixels) is over the limit of M pixels
 * (--max-pixels N raises it)"), into `buffer` as lumaqc_row_text() writes; returns the whole length.
 * Thread-safe. */
LUMAQC_API size_t lumaqc_size_refusal_text(int64_t width, int64_t height, int64_t max_pixels, char* buffer,
                                           size_t size);

/* Since 1.6: the event options apart from an analyser, for a caller that takes them from its own
 * users (the program's command line) and describes the detectors they switch on. */

/* One of the event options lumaqc_set_option() takes. Every text is static. */
typedef struct lumaqc_option_info {
    const char* name;        /* "freeze-tolerance", ...: the program's option without its dashes */
    const char* value_name;  /* "X" for a number (or "off" where it says so), "N" for a whole number */
    const char* help;        /* the program's help line, the default included */
} lumaqc_option_info;

/* The number of event options. Thread-safe. */
LUMAQC_API int lumaqc_event_option_count(void);

/* Fills `info` for option `index` (0 to lumaqc_event_option_count() - 1), in the order of the
 * program's help; `size` is sizeof(lumaqc_option_info) as the caller knows it, and members past it
 * are not written. LUMAQC_ERROR_ARGUMENT out of range. Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_event_option_describe(int index, lumaqc_option_info* info, size_t size);

/* A set of event options with their defaults, changed as lumaqc_set_option() changes an analyser's.
 * Opaque; made by lumaqc_event_options_create(), released by lumaqc_event_options_free(). One
 * thread at a time may change it; calls that only read it may run on several threads at once. */
typedef struct lumaqc_event_options lumaqc_event_options;

/* A detector the options switch on, for a legend: its name as events carry it, one line saying
 * what it flags with these options, and the colour the program's report draws its events in. */
typedef struct lumaqc_detector_info {
    const char* name;    /* "blackout", "freezing", "freeze", "flicker", "blockiness", ... */
    const char* rule;    /* "Blackout column is 1", ... */
    const char* colour;  /* as lumaqc_detector_colour() gives it */
} lumaqc_detector_info;

/* The colour of a detector's events in the program's report, as CSS text ("#202020" for
 * "blackout", ...); "#808080" for a detector without one of its own (the live watch's) or NULL.
 * Static text. Thread-safe. */
LUMAQC_API const char* lumaqc_detector_colour(const char* detector);

/* Makes a set of the default options into *out (NULL when memory runs out: LUMAQC_ERROR_MEMORY).
 * Thread-safe. */
LUMAQC_API lumaqc_status lumaqc_event_options_create(lumaqc_event_options** out);

/* Releases the set. NULL is allowed. */
LUMAQC_API lumaqc_status lumaqc_event_options_free(lumaqc_event_options* options);

/* Sets one option by name as lumaqc_set_option() does: an unknown name or a value the program
 * refuses is LUMAQC_ERROR_ARGUMENT, with the program's message in lumaqc_event_options_error(), and
 * changes nothing. */
LUMAQC_API lumaqc_status lumaqc_event_options_set(lumaqc_event_options* options, const char* name,
                                                  const char* value);

/* The message of the last refused lumaqc_event_options_set(), "" when none was refused; valid until
 * the next call that changes the set. */
LUMAQC_API const char* lumaqc_event_options_error(const lumaqc_event_options* options);

/* Fills `info` for the detector `index` that the options switch on, in the order events of one first
 * frame are listed (0 on; LUMAQC_ERROR_ARGUMENT past the last); `size` as for
 * lumaqc_column_describe(). The texts are valid until the set is changed or released. */
LUMAQC_API lumaqc_status lumaqc_event_options_detector(const lumaqc_event_options* options, int index,
                                                       lumaqc_detector_info* info, size_t size);

/* Since 1.6: what a report of rows and events needs besides the rows' and events' own fields. */

/* A row's value of `column` as the log prints it, read back: a flag as 0 or 1, exposure truncated
 * toward zero to an integer, a real number as its printed text reads (NaN and infinity as they are);
 * NaN for a NULL row or a column out of range. The event detectors judge these values. Thread-safe. */
LUMAQC_API double lumaqc_printed_value(const lumaqc_row* row, int column);

/* The order in which the summary lists events: by first frame, then by detector ("blackout",
 * "freezing", "freeze", "flicker", "blockiness", "blur", "interlace", "noise", "block_loss", "slice",
 * then any other). Negative when `a` comes first, positive when `b` does, 0 when neither; a
 * stable sort by it lists events as the summary does. Thread-safe. */
LUMAQC_API int lumaqc_event_order(const lumaqc_event* a, const lumaqc_event* b);

/* Writes the time of a frame boundary as the summary's "start" and "end" give it, [-]HH:MM:SS.mmm
 * (frame / fps seconds to the nearest millisecond), into `buffer` as lumaqc_row_text() writes;
 * returns the whole length. Thread-safe. */
LUMAQC_API size_t lumaqc_timecode(int64_t frame, double fps, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
