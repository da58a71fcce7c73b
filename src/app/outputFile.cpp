/*
 * Opens an output path in stages, so that existing content survives until the checks have passed:
 * open without truncating, compare with the input, take the lock, and only then empty the file.
 * The checks work on the open descriptor, not the path, so they concern the very file that will be
 * written. A failure closes the descriptor and returns its reason with no stream.
 */
#include "app/outputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The strerror text is copied into `problem` before the call, so close() cannot disturb it.
OpenedFile failed(OpenedFile f, int fd, std::string problem) {
    if (fd >= 0) {
        ::close(fd);
    }
    f.problem = std::move(problem);
    return f;
}

}  // namespace

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

OpenedFile openOutputFile(const std::string& path, bool cautious, const struct stat* input) {
    OpenedFile f;
    // Created if absent but not emptied yet: the checks below come first.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (cautious) {
        // A symbolic link now fails with ELOOP, and a FIFO without a reader with ENXIO instead of
        // blocking.
        flags |= O_NOFOLLOW | O_NONBLOCK;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int e = errno;
        if (cautious && e == ELOOP) {
            return failed(f, -1, "is a symbolic link");
        }
        if (cautious && e == ENXIO) {
            return failed(f, -1, "is not a regular file");
        }
        return failed(f, -1, std::strerror(e));
    }
    if (::fstat(fd, &f.st) != 0) {
        return failed(f, fd, std::strerror(errno));
    }
    if (input != nullptr && sameFile(f.st, *input)) {
        f.sameAsInput = true;
        return failed(f, fd, "is the input file");
    }
    const bool regular = S_ISREG(f.st.st_mode);
    // A FIFO that has a reader, or a device, opens without error and is caught only here.
    if (cautious && !regular) {
        return failed(f, fd, "is not a regular file");
    }
    if (regular) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                return failed(f, fd, "is in use by another run (locked)");
            }
            return failed(f, fd, std::strerror(errno));
        }
        if (::ftruncate(fd, 0) != 0) {
            return failed(f, fd, std::strerror(errno));
        }
    }
    // O_NONBLOCK served only the open; later writes should block normally.
    if (cautious && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return failed(f, fd, std::strerror(errno));
    }
    f.file = ::fdopen(fd, "w");
    if (f.file == nullptr) {
        return failed(f, fd, std::strerror(errno));
    }
    return f;
}
