// An output file of a run that lasts for days, kept under its name:
//  - reopened by its name (SIGHUP), as log rotators expect: once the file has been moved away (or
//    removed), the next lines go to a new file of that name;
//  - or rotated by lumaqc itself (--rotate): the part written so far is closed whole and renamed to
//    STEM-YYYYMMDDTHHMMSS.mmmZ.EXT (UTC time the part began, so the names sort in order; -2, -3...
//    after it in the unlikely case that name is taken), and a
//    new part starts under the name.
// A new part of the log starts with the log's header line. The stream the sink writes to stays the
// same; only its descriptor is replaced, between two whole lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class OutputReopen {
public:
    // `file` is the sink's stream, `path` its name; `logHeader`: a new empty file starts with the
    // log's header line.
    OutputReopen(FILE* file, std::string path, bool logHeader);
    // Flushes what was written and carries on in the file that now has the name (appending to it).
    void reopen();
    // Closes the part written so far under its final name and starts a new one.
    void rotate();
    // Rotates when the part has reached `maxBytes` (0: never) or is `maxSeconds` old (0: never).
    void rotateIfDue(int64_t maxBytes, double maxSeconds);
    // The first failure to reopen or rotate ("cannot reopen PATH: reason"), empty otherwise. The
    // output then goes on where it was.
    const std::string& failure() const { return failure_; }

    // The name a part begun at `epochSeconds` is renamed to: "frames.jsonl" ->
    // "frames-20261214T221500.250Z.jsonl"; with `n` > 1 "frames-20261214T221500.250Z-2.jsonl"; a name
    // without an extension gets the time at its end.
    static std::string partName(const std::string& path, double epochSeconds, int n);

private:
    void useDescriptor(int fd);
    // Opens the file by its name for a new part (O_APPEND or O_TRUNC in `mode`); a failure is kept.
    void openPart(int mode);

    FILE* file_;
    std::string path_;
    bool logHeader_;
    double partStarted_;  // seconds since the epoch
    std::string failure_;
};

// Parses --rotate's value: a size ("512M", "2G", "100K": binary units; a plain number is bytes) or an
// age ("30s", "10min", "1h", "1d"). Returns false for anything else ("5m" is neither).
bool parseRotation(const std::string& text, int64_t* bytes, double* seconds);
