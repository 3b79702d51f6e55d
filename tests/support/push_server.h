// Push servers and listeners on loopback (127.0.0.0/8) for the push client
// tests. Every wait is bounded by kWaitMs, so a broken client fails a test
// instead of hanging it.
#ifndef STA_TEST_PUSH_SERVER_H
#define STA_TEST_PUSH_SERVER_H

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"  // kWaitMs, Ip, Readable, LocalPort, CloseWithReset, SendAll
#include "proc_entries.h"  // OpenFds

// A listening socket on ip:port (port 0: a free one), or -1.
inline int ListenOn(const char* ip, uint16_t port) {
    std::string err;
    return tools::TcpListen(ip, port, &err);
}

// "a.b.c.d:port" of the peer of a connected socket.
inline std::string PeerOf(int fd) { return tools::AddressText(tools::PeerAddress(fd)); }

inline int AcceptWithin(int lfd, int ms = kWaitMs) { return Readable(lfd, ms) ? tools::Accept(lfd, nullptr) : -1; }

// Reads one request: the header block, then as many bytes as its
// Content-Length announces. What arrived so far when the wait runs out.
inline std::string ReadRequest(int fd) {
    std::string got;
    size_t want = std::string::npos;
    char buf[4096];
    while (got.size() < want && Readable(fd, kWaitMs)) {
        ssize_t r = tools::Recv(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
        size_t end = got.find("\r\n\r\n");
        size_t cl = got.find("Content-Length: ");
        if (end != std::string::npos && cl != std::string::npos && cl < end)
            want = end + 4 + strtoul(got.c_str() + cl + 16, nullptr, 10);
    }
    return got;
}

// Reads fd to its end: every byte that arrived, and from the first of
// them on, once, answer is sent back. What arrived when the wait runs out.
inline std::string ReadToEnd(int fd, const std::string& answer = "") {
    std::string got;
    char buf[65536];
    while (Readable(fd, kWaitMs)) {
        const ssize_t r = tools::Recv(fd, buf, sizeof buf);
        if (r <= 0) break;
        if (got.empty() && !answer.empty()) SendAll(fd, answer);
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// Waits until thread tid of this process is blocked: asleep in two looks
// at /proc a millisecond apart, without having woken in between (its count
// of voluntary switches unchanged). A thread that waits for a lock stays
// so; one that merely passes a wait does not. False after kWaitMs.
inline bool WaitBlocked(pid_t tid) {
    auto look = [tid](std::string* sample) {
        FILE* f = fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
        if (f == nullptr) return false;
        char line[256];
        std::string state, switches;
        while (fgets(line, sizeof line, f) != nullptr) {
            if (strncmp(line, "State:", 6) == 0) state = line;
            if (strncmp(line, "voluntary_ctxt_switches:", 24) == 0) switches = line;
        }
        fclose(f);
        *sample = switches;
        return state.find("S (sleeping)") != std::string::npos;
    };
    std::mutex m;
    std::condition_variable never;
    std::unique_lock<std::mutex> g(m);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string before, after;
    while (std::chrono::steady_clock::now() < limit) {
        const bool asleep = look(&before);
        never.wait_for(g, std::chrono::milliseconds(1));
        if (asleep && look(&after) && before == after) return true;
    }
    return false;
}

// A one-time signal between a test and its server thread.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool WaitOpen(int ms = kWaitMs) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Accepts one connection on ip and runs handler(conn) on a thread of its
// own; conn is closed when the handler returns, unless the handler closed
// it itself and set it to -1. The destructor joins.
class OneShotServer {
public:
    explicit OneShotServer(std::function<void(int& conn)> handler, const char* ip = "127.0.0.1")
        : listen_fd_(ListenOn(ip, 0)), port_(LocalPort(listen_fd_)) {
        thread_ = std::thread([this, handler] {
            int conn = AcceptWithin(listen_fd_);
            if (conn < 0) return;
            handler(conn);
            if (conn >= 0) close(conn);
        });
    }
    ~OneShotServer() {
        thread_.join();
        close(listen_fd_);
    }
    OneShotServer(const OneShotServer&) = delete;
    OneShotServer& operator=(const OneShotServer&) = delete;

    uint16_t port() const { return port_; }

private:
    int listen_fd_;
    uint16_t port_;
    std::thread thread_;
};

// "HTTP/1.1 200 OK" with body, framed by its Content-Length.
inline std::string OkResponse(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A push server that accepts any number of connections, each served on a
// thread of its own, and answers every request with its own body, reading
// the stream request by request (a request may arrive with the next one).
// It keeps the bodies in the order the requests came; with hold_first, it
// answers the first request only once that gate opens. The destructor
// stops it and joins; every wait is bounded.
class EchoServer {
public:
    // Its queue holds the connects of threads that open and close at once.
    explicit EchoServer(const char* ip = "127.0.0.1", Gate* hold_first = nullptr)
        : listen_fd_(tools::TcpListen(ip, 0, &err_, 256)), port_(LocalPort(listen_fd_)), hold_first_(hold_first) {
        accepter_ = std::thread([this] {
            while (!stop_) {
                if (!Readable(listen_fd_, 50)) continue;
                const int conn = tools::Accept(listen_fd_, nullptr);
                if (conn < 0) continue;
                std::lock_guard<std::mutex> g(m_);
                servers_.emplace_back([this, conn] { Serve(conn); });
            }
        });
    }
    ~EchoServer() {
        stop_ = true;
        accepter_.join();
        for (std::thread& t : servers_) t.join();
        close(listen_fd_);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    uint16_t port() const { return port_; }

    // The bodies of the requests so far, in the order they came.
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> g(m_);
        return bodies_;
    }
    // Until n requests have come; false after kWaitMs.
    bool WaitBodies(size_t n) {
        std::unique_lock<std::mutex> g(m_);
        return came_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return bodies_.size() >= n; });
    }

private:
    void Serve(int conn) {
        std::string in;
        char buf[4096];
        while (!stop_) {
            if (!Readable(conn, 50)) continue;
            const ssize_t r = tools::Recv(conn, buf, sizeof buf);
            if (r <= 0) break;
            in.append(buf, static_cast<size_t>(r));
            for (;;) {
                const size_t end = in.find("\r\n\r\n");
                const size_t cl = in.find("Content-Length: ");
                if (end == std::string::npos || cl == std::string::npos || cl > end) break;
                const size_t total = end + 4 + strtoul(in.c_str() + cl + 16, nullptr, 10);
                if (in.size() < total) break;
                const std::string body = in.substr(end + 4, total - end - 4);
                bool first;
                {
                    std::lock_guard<std::mutex> g(m_);
                    first = bodies_.empty();
                    bodies_.push_back(body);
                }
                came_.notify_all();
                if (first && hold_first_ != nullptr) hold_first_->WaitOpen();
                if (!SendAll(conn, OkResponse(body))) break;
                in.erase(0, total);
            }
        }
        close(conn);
    }

    std::string err_;
    int listen_fd_;
    uint16_t port_;
    Gate* hold_first_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable came_;
    std::vector<std::string> bodies_;
    std::vector<std::thread> servers_;
    std::thread accepter_;
};

#endif
