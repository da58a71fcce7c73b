// Opening the files a run writes (the log, the JSON Lines file) without harming anything else:
// no file is emptied before it is known to be neither the input nor in use by another run.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

struct OpenedFile {
    FILE* file = nullptr;      // open for writing, emptied, locked when regular; nullptr on failure
    std::string problem;       // why it was not opened
    bool sameAsInput = false;  // the path names the input itself; nothing was changed
    struct stat st {};
};

// Opens `path` for writing. `cautious` (the default log name, which the user did not choose)
// follows no symbolic link and accepts only a regular file or no file, without ever waiting on a
// FIFO; otherwise the path is opened as given. A regular file is locked (exclusive advisory lock,
// held until it is closed) before it is emptied; a lock held by another run is a problem. `input`,
// when given, is the input's identity: the same file is never emptied.
OpenedFile openOutputFile(const std::string& path, bool cautious, const struct stat* input);

// True when both describe the same file.
bool sameFile(const struct stat& a, const struct stat& b);
