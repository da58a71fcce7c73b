/*
 * Polls this process's open sockets and shuts down those on the server's port that have received
 * more than the budget. start() runs a thread that calls scan() with a pause of PERIOD between
 * passes, and stop() wakes it and waits for it to end. scan() keeps no state from one pass to the
 * next, because the kernel holds the byte count of each connection.
 */
#include "serve/connectionGuard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

namespace {

constexpr auto PERIOD = std::chrono::milliseconds(20);

// The local port of a connected TCP socket, or -1 (not a socket, not TCP, or not connected).
int connectedPort(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return -1;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLen = sizeof local;
    socklen_t peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
        return -1;
    }
    if (local.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    }
    if (local.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    }
    return -1;
}

}  // namespace

int ConnectionGuard::scan() const {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    const int own = dirfd(dir);
    int cut = 0;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // The directory also lists '.' and '..', which are not numbers, and the descriptor opened
        // to read it. The listening socket has no peer, so connectedPort gives -1 and it is left
        // alone.
        if (end == entry->d_name || *end != '\0' || fd == own || connectedPort(static_cast<int>(fd)) != port_) {
            continue;
        }
        tcp_info info{};
        socklen_t len = sizeof info;
        // A kernel may fill in less of tcp_info than the header declares; without the byte counter
        // the socket is skipped.
        if (getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
            len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
            continue;
        }
        if (info.tcpi_bytes_received > budget_) {
            // shutdown and not close: the descriptor still belongs to the HTTP library, which
            // closes it itself.
            shutdown(static_cast<int>(fd), SHUT_RDWR);
            cut++;
        }
    }
    closedir(dir);
    return cut;
}

void ConnectionGuard::start() {
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, PERIOD, [this] { return stopping_; })) {
            // The lock is dropped during a scan so that stop() can set its flag meanwhile.
            lock.unlock();
            scan();
            lock.lock();
        }
    });
}

void ConnectionGuard::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}
