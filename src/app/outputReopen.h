// An output file reopened by its name, as log rotators expect of a program that runs for days: once
// the file has been moved away (or removed), the next lines go to a new file of that name, the log's
// header first. The stream the sink writes to stays the same; only its descriptor is replaced.
#pragma once

#include <cstdio>
#include <string>

class OutputReopen {
public:
    // `file` is the sink's stream, `path` its name; `logHeader`: a new empty file starts with the
    // log's header line.
    OutputReopen(FILE* file, std::string path, bool logHeader);
    // Flushes what was written and carries on in the file that now has the name (appending to it).
    // A name that cannot be opened leaves the output where it was and is remembered.
    void reopen();
    // "cannot reopen PATH: reason" after a failed reopen, empty otherwise.
    const std::string& failure() const { return failure_; }

private:
    FILE* file_;
    std::string path_;
    bool logHeader_;
    std::string failure_;
};
