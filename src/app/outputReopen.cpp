#include "app/outputReopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "analysis/row.h"

OutputReopen::OutputReopen(FILE* file, std::string path, bool logHeader)
    : file_(file), path_(std::move(path)), logHeader_(logHeader) {}

void OutputReopen::reopen() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure_ = "cannot reopen " + path_ + ": " + std::strerror(errno);
        return;
    }
    std::fflush(file_);
    if (::dup2(fd, fileno(file_)) < 0) {
        failure_ = "cannot reopen " + path_ + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    ::close(fd);
    struct stat st {};
    if (logHeader_ && ::fstat(fileno(file_), &st) == 0 && st.st_size == 0) {
        writeLogHeader(file_);
    }
    std::fflush(file_);
}
