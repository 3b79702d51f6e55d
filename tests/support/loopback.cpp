/*
 * Provides the receiving ends that tests send to, plus helpers that fork a child, interrupt a
 * thread and handle temporary files. Each socket class binds in its constructor, so its port is
 * known before a test sends, and what arrives waits in the kernel until a receiving call takes it.
 * Failed setup throws, while a receiving call that times out says so in its return value.
 */
#include "loopback.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "net_util.h"

namespace {

// Reads errno, so the call being checked must be the last thing in the condition that can change
// it.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

// A socket bound to 127.0.0.1 on a free port; *port receives the port.
int BoundSocket(int type, uint16_t* port) {
    std::string err;
    int fd = tools::BindIpv4(type, "127.0.0.1", 0, &err);
    if (fd < 0) throw std::runtime_error(err);
    *port = tools::LocalPort(fd);
    return fd;
}

int ConnectBlocking(uint16_t port) {
    int fd = tools::ConnectLoopback(port);
    Check(fd >= 0, "connect");
    return fd;
}

}  // namespace

// port_ is filled through the pointer while fd_ is being initialised. Giving port_ an initialiser
// of its own would overwrite the port, because it would run later.
UdpReceiver::UdpReceiver() : fd_(BoundSocket(SOCK_DGRAM, &port_)) {}
UdpReceiver::~UdpReceiver() { close(fd_); }

std::optional<Bytes> UdpReceiver::Receive(int timeoutMs) {
    if (!Readable(fd_, timeoutMs)) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv cannot cut a datagram
    // short. An empty datagram gives empty Bytes, not nullopt.
    Bytes buf(65536);
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

bool UdpReceiver::NothingArrived() {
    static const Bytes marker = {'m', 'a', 'r', 'k'};
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Check(fd >= 0, "socket");
    sockaddr_in a = tools::LoopbackAddress(port_);
    Check(sendto(fd, marker.data(), marker.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
              static_cast<ssize_t>(marker.size()),
          "sendto");
    close(fd);
    // Takes one datagram only: an earlier one is consumed here, and the marker then stays queued
    // for the next Receive.
    return Receive() == marker;
}

TcpReceiver::TcpReceiver(int backlog) : fd_(BoundSocket(SOCK_STREAM, &port_)) {
    Check(listen(fd_, backlog) == 0, "listen");
}
TcpReceiver::~TcpReceiver() { close(fd_); }

int TcpReceiver::Accept(int timeoutMs) {
    if (!Readable(fd_, timeoutMs)) return -1;
    return tools::Accept(fd_, nullptr);
}

std::optional<Bytes> TcpReceiver::Receive(int timeoutMs, const std::function<void()>& onData) {
    int fd = Accept(timeoutMs);
    if (fd < 0) return std::nullopt;
    Bytes got;
    uint8_t buf[65536];
    for (;;) {
        // The timeout starts afresh for each read, so it limits the silence between pieces, not
        // the whole transfer. When it expires, the bytes read so far are dropped.
        if (!Readable(fd, timeoutMs)) {
            close(fd);
            return std::nullopt;
        }
        ssize_t n = tools::Recv(fd, buf, sizeof buf);
        if (n <= 0) break;
        if (got.empty() && onData) onData();
        got.insert(got.end(), buf, buf + n);
    }
    close(fd);
    return got;
}

bool TcpReceiver::HangUpAfter(size_t n, int timeoutMs) {
    int fd = Accept(timeoutMs);
    if (fd < 0) return false;
    shutdown(fd, SHUT_WR);
    size_t got = 0;
    uint8_t buf[65536];
    while (got < n && Readable(fd, timeoutMs)) {
        ssize_t r = tools::Recv(fd, buf, sizeof buf);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    CloseWithReset(fd);
    return got >= n;
}

bool TcpReceiver::NothingArrived() {
    int marker = ConnectBlocking(port_);
    int fd = Accept(kWaitMs);
    bool first = fd >= 0 && ntohs(tools::PeerAddress(fd).sin_port) == LocalPort(marker);
    if (fd >= 0) close(fd);
    close(marker);
    return first;
}

RefusedPort::RefusedPort() : fd_(BoundSocket(SOCK_STREAM, &port_)) {}
RefusedPort::~RefusedPort() { close(fd_); }

StalledListener::StalledListener() : fd_(BoundSocket(SOCK_STREAM, &port_)) {
    Check(listen(fd_, 0) == 0, "listen");
    // Backlog 0 still queues one connection; this one fills the queue.
    queued_ = ConnectBlocking(port_);
}
StalledListener::~StalledListener() {
    close(queued_);
    close(fd_);
}

int RunInChild(const std::function<int()>& fn) {
    // Empties the stdio buffers before the fork; otherwise the child would inherit unwritten text
    // and print it a second time.
    fflush(nullptr);
    pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        alarm(60);
        int rc = 0;
        try {
            rc = fn();
        } catch (...) {
            rc = 125;
        }
        fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent, and
        // stdio's own flush too, hence the fflush above. Only the low 8 bits of rc reach the
        // parent, so 256 would read as 0.
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) Check(errno == EINTR, "waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {
void IgnoreSignal(int) {}
}  // namespace

Interrupter::Interrupter(pthread_t target, int signo, bool restart) : target_(target), signo_(signo) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = IgnoreSignal;
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    // Started after sigaction, since the default action of a signal such as SIGUSR1 would end the
    // process. The target thread must not be joined before this object is destroyed.
    thread_ = std::thread([this] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        std::unique_lock<std::mutex> g(lock_);
        while (!stop_ && std::chrono::steady_clock::now() < limit) {
            pthread_kill(target_, signo_);
            sent_++;
            wake_.wait_for(g, std::chrono::milliseconds(1));
        }
    });
}

Interrupter::~Interrupter() {
    {
        // The lock is released before the join: the thread needs it to leave its wait, so joining
        // while holding it would deadlock.
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The handler stays: a signal sent last may still be pending, and the
    // default action would end the process.
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/sta_test_XXXXXX";
    Check(mkdtemp(tmpl) != nullptr, "mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Only the flat files and links the tests make.
    for (const std::string& name : Names()) unlink(File(name).c_str());
    rmdir(path_.c_str());
}

std::vector<std::string> TempDir::Names() const {
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives empty Bytes, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushed here because the stream's destructor would hide a write error; a failed open also
    // ends in this throw.
    if (!out.flush()) throw std::runtime_error("write " + path);
}
