// Opening the files a run writes (the log, the JSON Lines file, the report) without harming anything
// else: every output is opened and checked (not the input, not another output, not locked by another
// run) before any is emptied, so a refused run leaves every file as it was.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

struct OpenedFile {
    int fd = -1;               // open for writing, locked when regular, not yet emptied; -1 on failure
    FILE* file = nullptr;      // set by emptyOutputFile
    std::string problem;       // why it was not opened
    bool sameAsInput = false;  // the path names the input itself; nothing was changed
    bool created = false;      // this run created the file
    struct stat st {};
};

// Opens `path` for writing without emptying it. `cautious` (the default log name, which the user did
// not choose) follows no symbolic link and accepts only a regular file or no file, without ever
// waiting on a FIFO; otherwise the path is opened as given. A regular file is locked (exclusive
// advisory lock, held until it is closed); a lock held by another run is a problem. `input`, when
// given, is the input's identity: the same file is never emptied.
OpenedFile openOutputFile(const std::string& path, bool cautious, const struct stat* input);

// Empties a file opened by openOutputFile and gives it a stream. False, with the reason in
// `problem`, when that fails.
bool emptyOutputFile(OpenedFile* f);

// Closes a file opened by openOutputFile and not used after all; removes it if this run created it.
void dropOutputFile(OpenedFile* f, const std::string& path);

// True when both describe the same file.
bool sameFile(const struct stat& a, const struct stat& b);

// True when `path` exists and is the file `id` describes.
bool namesFile(const std::string& path, const struct stat& id);

// A file that appears whole or not at all: written under a temporary name in the folder of `path`
// and renamed to it when complete, so a run killed meanwhile leaves the previous file or none.
// A path that names no regular file (a FIFO, a terminal, /dev/null) is written directly.
struct ReplacedFile {
    FILE* file = nullptr;  // where to write; nullptr on failure
    std::string problem;
    bool sameAsInput = false;
    std::string target;  // the file renamed over (the path, or the file a symbolic link names)
    std::string temp;    // the temporary name; empty when written directly
};

ReplacedFile openReplacedFile(const std::string& path, const struct stat* input);

// Closes the file; when `keep`, renames it into place, otherwise removes the temporary file. Returns
// 0, or the errno of the failed flush, close or rename (the temporary file is then removed).
int finishReplacedFile(ReplacedFile* f, bool keep);
