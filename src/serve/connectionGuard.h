// Cuts HTTP connections that send more than a budget of bytes. The HTTP library bounds the length of
// one header line but not their number, so a client sending header lines without end would grow the
// server's memory; no client of these few GET endpoints sends more than a few kilobytes, even over
// a long keep-alive connection. A thread looks at the server's connected sockets every 20 ms (the
// sockets of this process whose local port is the server's) and shuts down any that has received more
// than the budget, which ends its request with an error.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ConnectionGuard {
public:
    ConnectionGuard(int port, uint64_t budget) : port_(port), budget_(budget) {}
    ~ConnectionGuard() { stop(); }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    void start();
    void stop();
    // One look at the sockets; returns how many were shut down.
    int scan() const;

private:
    int port_;
    uint64_t budget_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};
