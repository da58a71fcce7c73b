/*
 * Opens output files in two ways and reports failure as text in the returned struct or as an errno
 * value. The first opens and locks the file with its old content intact; a later step empties it
 * and wraps it in a stream, or a drop step closes it and removes it if this run created it. The
 * second writes to a temporary file beside the target and renames it over the target at the end,
 * falling back to writing in place where a replacement does not fit. Both compare device and inode
 * numbers with the input's, so another name for the input is refused before anything is emptied.
 */
#include "files/outputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Undoes a partial open: only a file this run created is unlinked, so one that existed before
// stays. Callers build the problem text before the call, so close and unlink cannot disturb the
// errno it came from.
OpenedFile failed(OpenedFile f, std::string problem, const std::string& path) {
    if (f.fd >= 0) {
        ::close(f.fd);
        f.fd = -1;
    }
    if (f.created) {
        ::unlink(path.c_str());
        f.created = false;
    }
    f.problem = std::move(problem);
    return f;
}

// The permissions a file created by open(path, O_CREAT, 0666) would get.
mode_t newFileMode() {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

ReplacedFile writtenDirectly(ReplacedFile r, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || (r.file = ::fdopen(fd, "w")) == nullptr) {
        r.problem = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return r;
}

}  // namespace

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool namesFile(const std::string& path, const struct stat& id) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && sameFile(st, id);
}

OpenedFile openOutputFile(const std::string& path, bool cautious, const struct stat* input) {
    OpenedFile f;
    int flags = O_WRONLY | O_CLOEXEC;
    if (cautious) {
        // A link then fails with ELOOP, and a FIFO without a reader fails with ENXIO where the
        // open would otherwise block.
        flags |= O_NOFOLLOW | O_NONBLOCK;
    }
    // Created if absent (and then removed again if the run is refused), never emptied here.
    f.fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    // O_EXCL makes success proof that the file is new; an existing one gives EEXIST and is opened
    // again without O_CREAT.
    f.created = f.fd >= 0;
    if (f.fd < 0 && errno == EEXIST) {
        f.fd = ::open(path.c_str(), flags, 0666);
    }
    if (f.fd < 0) {
        const int e = errno;
        if (cautious && e == ELOOP) {
            return failed(f, "is a symbolic link", path);
        }
        if (cautious && e == ENXIO) {
            return failed(f, "is not a regular file", path);
        }
        return failed(f, std::strerror(e), path);
    }
    if (::fstat(f.fd, &f.st) != 0) {
        return failed(f, std::strerror(errno), path);
    }
    if (input != nullptr && sameFile(f.st, *input)) {
        f.sameAsInput = true;
        return failed(f, "is the input file", path);
    }
    const bool regular = S_ISREG(f.st.st_mode);
    if (cautious && !regular) {
        return failed(f, "is not a regular file", path);
    }
    // The lock belongs to the open file, so it lasts through fdopen until the stream is closed.
    if (regular && ::flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
        return failed(f, errno == EWOULDBLOCK ? "is in use by another run (locked)" : std::strerror(errno), path);
    }
    if (cautious && ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return failed(f, std::strerror(errno), path);
    }
    return f;
}

bool emptyOutputFile(OpenedFile* f) {
    // On failure the descriptor and the created flag stay set, so dropOutputFile can still clean
    // up.
    if (S_ISREG(f->st.st_mode) && !f->created && ::ftruncate(f->fd, 0) != 0) {
        f->problem = std::strerror(errno);
        return false;
    }
    f->file = ::fdopen(f->fd, "w");
    if (f->file == nullptr) {
        f->problem = std::strerror(errno);
        return false;
    }
    f->fd = -1;  // the stream owns it now
    f->created = false;
    return true;
}

void dropOutputFile(OpenedFile* f, const std::string& path) {
    if (f->fd >= 0) {
        ::close(f->fd);
        f->fd = -1;
    }
    if (f->created) {
        ::unlink(path.c_str());
        f->created = false;
    }
}

ReplacedFile openReplacedFile(const std::string& path, const struct stat* input) {
    ReplacedFile r;
    r.target = path;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && input != nullptr && sameFile(st, *input)) {
        r.sameAsInput = true;
        r.problem = "is the input file";
        return r;
    }
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && (!exists || !S_ISREG(st.st_mode))) {
        // Something that is not a regular file, or a dangling link: written as it is.
        return writtenDirectly(r, path);
    }
    if (exists && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            r.problem = std::strerror(errno);
            return r;
        }
        // Renaming over the resolved path replaces the file the link points to and keeps the link.
        r.target = resolved;
    }
    // Staying in the target's folder keeps the final rename within one file system.
    std::string name = r.target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        // A writable file in a folder this user cannot add to is written in place.
        if (errno == EACCES && exists && ::access(path.c_str(), W_OK) == 0) {
            return writtenDirectly(r, path);
        }
        r.problem = std::strerror(errno);
        return r;
    }
    // The permissions of the file it replaces, or those a new file gets.
    if (::fchmod(fd, exists ? (st.st_mode & 07777) : newFileMode()) != 0 || (r.file = ::fdopen(fd, "w")) == nullptr) {
        r.problem = std::strerror(errno);
        ::close(fd);
        ::unlink(name.c_str());
        return r;
    }
    r.temp = name;
    return r;
}

int finishReplacedFile(ReplacedFile* f, bool keep) {
    int error = 0;
    if (f->file != nullptr) {
        // The data reaches the disk before the rename, so a crash cannot leave the target's name
        // on unwritten content.
        if (keep && (std::fflush(f->file) != 0 || (!f->temp.empty() && ::fsync(::fileno(f->file)) != 0))) {
            error = errno;
        }
        if (std::fclose(f->file) != 0 && error == 0) {
            error = errno;
        }
        f->file = nullptr;
    }
    // A file written directly has no temporary name, so what was written stays even when keep is
    // false.
    if (f->temp.empty()) {
        return error;
    }
    if (keep && error == 0 && ::rename(f->temp.c_str(), f->target.c_str()) != 0) {
        error = errno;
    }
    if (!keep || error != 0) {
        ::unlink(f->temp.c_str());
    }
    f->temp.clear();
    return error;
}
