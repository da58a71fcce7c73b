// The HTTP server of --listen: GET (and HEAD) of /metrics (Prometheus text), /events (JSON), / (the
// live page) and /live.json (what the page fetches); every other method is refused with 405. It
// reads snapshots of a MetricsState on its own threads, a fixed few, with read and write timeouts.
#pragma once

#include <memory>
#include <string>

#include "serve/metricsState.h"

// ADDR:PORT, [IPv6]:PORT, :PORT or PORT (address 127.0.0.1), split; returns the error message or "".
std::string parseListenAddress(const std::string& text, std::string* host, int* port);

class HttpServer {
public:
    explicit HttpServer(const MetricsState& state);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket (port 0: one the system chooses); returns the error message or "".
    std::string bind(const std::string& host, int port);
    // The port bound.
    int port() const { return port_; }
    // Serves on a thread of its own until stop() or destruction.
    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};
