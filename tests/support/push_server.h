// Push servers and listeners on loopback (127.0.0.0/8) for the push client
// tests. Every wait is bounded by kWaitMs, so a broken client fails a test
// instead of hanging it.
#ifndef STA_TEST_PUSH_SERVER_H
#define STA_TEST_PUSH_SERVER_H

#include <arpa/inet.h>
#include <dirent.h>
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

#include "loopback.h"  // kWaitMs, Readable, LocalPort, CloseWithReset, SendAll

inline in_addr Ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a;
}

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

// Descriptors open in this process.
inline int OpenFds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1;  // the directory stream's own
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
// The destructor stops it and joins; every wait is bounded.
class EchoServer {
public:
    // Its queue holds the connects of threads that open and close at once.
    explicit EchoServer(const char* ip = "127.0.0.1")
        : listen_fd_(tools::TcpListen(ip, 0, &err_, 256)), port_(LocalPort(listen_fd_)) {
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
                if (!SendAll(conn, OkResponse(in.substr(end + 4, total - end - 4)))) break;
                in.erase(0, total);
            }
        }
        close(conn);
    }

    std::string err_;
    int listen_fd_;
    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::thread> servers_;
    std::thread accepter_;
};

#endif
