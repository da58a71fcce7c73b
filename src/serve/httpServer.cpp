/*
 * Serves a run's live state over HTTP. The constructor registers the routes, bind() claims the
 * port and start() needs that bound port, so the order is fixed. One thread accepts connections
 * and hands them to a BoundedPool, whose workers run the handlers; those that report data take a
 * snapshot of the shared MetricsState and render it. A ConnectionGuard watches the same port
 * alongside. stop() ends all this, but waits only a limited time for requests in progress.
 */
#include "serve/httpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "serve/connectionGuard.h"
#include "serve/livePage.h"

namespace {

// Requests served at once, and accepted connections waiting for a worker; past that the accepting
// thread serves the connection itself, so no more are accepted until one is done (the kernel's
// backlog holds the rest).
constexpr size_t WORKERS = 4;
constexpr size_t QUEUED_MAX = 16;
constexpr int IO_TIMEOUT_SECONDS = 5;
// An idle connection holds its worker for this long, which matters with only four of them.
constexpr int KEEP_ALIVE_SECONDS = 2;
// Together with CONNECTION_BUDGET this leaves 262144 / 100, about 2621 bytes, for each request of
// a full connection.
constexpr size_t KEEP_ALIVE_REQUESTS = 100;
// Bytes a connection may send over its life: a GET is a few hundred bytes, and a keep-alive
// connection serves at most KEEP_ALIVE_REQUESTS of them.
constexpr uint64_t CONNECTION_BUDGET = 256 * 1024;
// How long stop() waits for a request in progress before it leaves the server to the process's end.
constexpr auto STOP_WAIT = std::chrono::seconds(1);

// A fixed set of workers on one queue. shutdown() has to run before destruction, because
// destroying a joinable std::thread ends the program.
class BoundedPool : public httplib::TaskQueue {
public:
    BoundedPool() {
        for (size_t k = 0; k < WORKERS; k++) {
            threads_.emplace_back([this] { work(); });
        }
    }

    // With 4 jobs running and 16 waiting, the next one runs on the calling thread. That happens
    // after the block has released the lock, so the workers can go on taking jobs meanwhile.
    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (jobs_.size() < QUEUED_MAX) {
                jobs_.push_back(std::move(fn));
                ready_.notify_one();
                return;
            }
        }
        fn();
    }

    // Jobs already queued are still run, since a worker leaves only once the queue is empty.
    void shutdown() override {
        {
            // Set under the lock: otherwise a worker that has just checked the flag and is about
            // to sleep could miss the wake-up, and the join would hang.
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
                // The wait ended with no job, so the pool is closing.
                if (jobs_.empty()) {
                    return;
                }
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            fn();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool closing_ = false;
};

// A whole number from 0 to `max`, nothing else.
bool parseWhole(const std::string& text, int64_t max, int64_t* out) {
    if (text.empty() || text.size() > 19) {
        return false;
    }
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v > max) {
        return false;
    }
    *out = v;
    return true;
}

void noStore(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

}  // namespace

std::string parseListenAddress(const std::string& text, std::string* host, int* port) {
    const std::string error =
        "invalid --listen '" + text + "': expected PORT, :PORT, ADDR:PORT or [IPv6]:PORT, with PORT from 0 to 65535";
    std::string h = "127.0.0.1";
    std::string p = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        // Refuses '[::1' for the missing bracket, '[::1]' and '[::1]80' for the missing colon, and
        // '[]:80' for the empty address.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':' || close == 1) {
            return error;
        }
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Without brackets a second colon is ambiguous: '::1:80' could be an address as a whole.
        if (text.find(':') != colon) {
            return "invalid --listen '" + text + "': an IPv6 address goes in brackets, as [::1]:PORT";
        }
        if (colon > 0) {
            h = text.substr(0, colon);
        }
        p = text.substr(colon + 1);
    }
    int64_t n = 0;
    if (!parseWhole(p, 65535, &n)) {
        return error;
    }
    *host = h;
    *port = static_cast<int>(n);
    return {};
}

// Keeps the HTTP library out of the header, and lives on the heap so that stop() can leave it
// behind while a worker still uses it.
struct HttpServer::Impl {
    explicit Impl(const MetricsState& s) : state(s) {}
    const MetricsState& state;
    httplib::Server server;
    std::thread thread;
    // Fulfilled once the serving thread is through. Unlike join(), waiting on its future can have
    // a time limit.
    std::promise<void> done;
    std::unique_ptr<ConnectionGuard> guard;
};

HttpServer::HttpServer(const MetricsState& state) : impl_(std::make_unique<Impl>(state)) {
    httplib::Server& s = impl_->server;
    // The library takes ownership of the pool and deletes it.
    s.new_task_queue = [] { return new BoundedPool(); };
    s.set_socket_options([](socket_t sock) {
        // Unlike the library's default (SO_REUSEPORT), a port in use by another program is an error.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.set_read_timeout(IO_TIMEOUT_SECONDS, 0);
    s.set_write_timeout(IO_TIMEOUT_SECONDS, 0);
    s.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    s.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    s.set_payload_max_length(4096);

    // The handlers hold a pointer and not a copy, so the state must outlive every request,
    // including one that stop() leaves running.
    const MetricsState* st = &state;
    s.Get("/metrics", [st](const httplib::Request&, httplib::Response& res) {
        noStore(res);
        res.set_content(renderMetrics(st->snapshot(INT64_MAX, 0)), "text/plain; version=0.0.4; charset=utf-8");
    });
    s.Get("/events", [st](const httplib::Request&, httplib::Response& res) {
        noStore(res);
        res.set_content(renderEventsJson(st->snapshot(INT64_MAX, 0)), "application/json");
    });
    s.Get("/live.json", [st](const httplib::Request& req, httplib::Response& res) {
        int64_t since = 0;
        // Without the parameter `since` stays 0; a malformed one is answered with 400 instead of
        // being taken as 0.
        if (req.has_param("since") && !parseWhole(req.get_param_value("since"), INT64_MAX / 2, &since)) {
            res.status = 400;
            res.set_content("since: expected a whole number\n", "text/plain");
            return;
        }
        noStore(res);
        res.set_content(renderLiveJson(st->snapshot(since, LIVE_ROWS)), "application/json");
    });
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
        noStore(res);
        res.set_content(livePageHtml(), "text/html; charset=utf-8");
    });
    const auto refuse = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("only GET and HEAD are served\n", "text/plain");
    };
    s.Post(".*", refuse);
    s.Put(".*", refuse);
    s.Patch(".*", refuse);
    s.Delete(".*", refuse);
    s.Options(".*", refuse);
}

// Defined here because destroying Impl needs its full type, which the header does not have.
HttpServer::~HttpServer() { stop(); }

std::string HttpServer::bind(const std::string& host, int port) {
    const std::string shown = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                              std::to_string(port);
    // Cleared so that an error left by some earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    if (port == 0) {
        port_ = impl_->server.bind_to_any_port(host);
        if (port_ > 0) {
            return {};
        }
    } else if (impl_->server.bind_to_port(host, port)) {
        port_ = port;
        return {};
    }
    // Saved at once, as building the message may change errno.
    const int error = errno;
    std::string message = "cannot listen on " + shown;
    if (error == EADDRINUSE || error == EACCES || error == EADDRNOTAVAIL || error == EAFNOSUPPORT) {
        message += std::string(": ") + std::strerror(error);
    } else {
        message += ": not a local address";
    }
    return message;
}

void HttpServer::start() {
    // The thread takes the address of Impl and not `this`, because it may outlive the HttpServer
    // when stop() gives up waiting.
    Impl* impl = impl_.get();
    // Started before the server listens, so the guard is already running when the first connection
    // is accepted.
    impl->guard = std::make_unique<ConnectionGuard>(port_, CONNECTION_BUDGET);
    impl->guard->start();
    impl->thread = std::thread([impl] {
        impl->server.listen_after_bind();
        impl->done.set_value();
    });
}

void HttpServer::stop() {
    // Covers a server that was never started and a repeated call, such as the destructor's after
    // an explicit stop(). It also means get_future() below runs once; a second call on the same
    // promise would throw.
    if (impl_ == nullptr || !impl_->thread.joinable()) {
        return;
    }
    impl_->server.stop();
    impl_->guard->stop();
    if (impl_->done.get_future().wait_for(STOP_WAIT) == std::future_status::ready) {
        impl_->thread.join();
        return;
    }
    // A client still holds a worker (a request arriving byte by byte): its thread ends with the
    // process, and what it uses stays allocated until then.
    impl_->thread.detach();
    static std::vector<Impl*> left;
    // release() gives up ownership without destroying the server under its running worker. It
    // leaves impl_ null, which the check at the top of stop() allows for. The static vector keeps
    // the pointer reachable and does not delete it.
    left.push_back(impl_.release());
}
