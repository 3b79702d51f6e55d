// The push client: the connection with its address cache (net_open,
// net_close) and the HTTP exchange on it (net_send).
#include "net_tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "sock_util.h"
#include "sta_mutex.h"
#include "ticket_lock.h"
#define STA_LOG_TAG PUSH_LOG_TAG
#include "sta_log.h"

#ifndef STA_LOG_PUSH_BODIES
#error "STA_LOG_PUSH_BODIES (1: log lines show the push bodies, 0: only their lengths) is set by the build"
#endif

// ---------------------------------------------------------------------------
// State

int g_fd = -1;
// Static storage: cannot fail to be allocated, starts zero-filled and lives
// as long as the process.
static char s_response[PUSH_BUFFER_SIZE];
char* g_buffer = s_response;
// Exported with the other globals (tests/exports.expected) for whoever links to it; the library never uses it.
char g_init = 0;
time_t g_time = 0;

// Set up after the statistic record (priority 101), in this order.
__attribute__((init_priority(102))) std::string g_host_name;
__attribute__((init_priority(102))) std::vector<std::string> g_aliases;
__attribute__((init_priority(102))) std::vector<in_addr> g_addresses;

namespace {

// One push operation at a time: open, exchange and close hold it throughout.
TicketLock s_operation;
// Guards g_fd's value and the descriptor's life, held only for moments: an
// open or close from another thread shuts the connection down under it while
// an exchange holds s_operation, and the descriptor is never closed (and its
// number reused) between that thread reading g_fd and shutting it down.
sta::Mutex s_fd_lock;
// Under s_fd_lock: the socket of an open's connect under way, else -1. An
// open or close from another thread shuts it down as it does g_fd, which
// ends the connect at once (with a reset), whatever its time limit.
int s_connecting = -1;
// Under s_operation: the timeout given to the open of g_fd, and whether an
// exchange on it ended where the stream's byte position is unknown (a
// failed or torn send, a response not received whole to its known end, the
// peer's end or a reset), so that it carries no further exchange.
int s_timeout_ms = 0;
bool s_unusable = false;
// Set when an open or close from another thread shut g_fd down while an
// exchange held s_operation or waited for it, cleared with the connection:
// that exchange then reports the shutdown as what it is (see
// send_and_receive) and not as whatever the server's late bytes made of
// the shut socket (a reset, when they came after it).
std::atomic<bool> s_shut_down{false};
// The state of the generator of first picks (see first_pick), under
// s_operation; 0 until the first open seeds it.
uint64_t s_pick_state = 0;
// Under s_operation: once sta::MillisSinceBoot() reaches this, the
// connection has been idle for longer than its server's stated Keep-Alive
// timeout allows; kNoReuseLimit when the server stated none. On the boot
// clock, which goes on while the phone sleeps, as the server's does.
constexpr int64_t kNoReuseLimit = INT64_MAX;
int64_t s_reuse_until = kNoReuseLimit;
// The last final status code received; read without the lock.
std::atomic<int> s_last_status{0};

int deliver(const PushResponse& response, char* out, unsigned int ubuflen);
bool drop_chunks(int fd, const sta::Deadline& deadline, PushChunkReader rest);

struct LoadTime {
    LoadTime() { g_time = time(nullptr); }
};
__attribute__((init_priority(102))) LoadTime s_loadTime;


// ---------------------------------------------------------------------------
// Socket helpers

// The receive limit of a socket opened with a timeout of ms (0: none): half
// of it, at least 1 ms. See recv_response.
unsigned receive_limit(unsigned ms) { return ms == 0 ? 0 : ms / 2 > 0 ? ms / 2 : 1; }

// How late a blocking receive with the socket limit ms may end past it: a
// kernel timer of that length fires up to an eighth of it late, plus two
// clock ticks (20 ms at the slowest tick rate, 100 Hz).
unsigned receive_limit_late(unsigned ms) { return ms / 8 + 20; }

// A TCP socket whose sends give up after ms milliseconds and whose receives
// after receive_limit(ms) (0: never). -1 when no socket could be made or
// given its limits.
int tcp_socket(unsigned int ms) {
    int err = 0;
    sta::OwnedFd fd(sta::Ipv4Socket(SOCK_STREAM, &err));
    if (!fd.valid()) return -1;
    if (!sta::SetTimeLimit(fd.get(), SO_SNDTIMEO, ms, &err) ||
        !sta::SetTimeLimit(fd.get(), SO_RCVTIMEO, receive_limit(ms), &err))
        return -1;
    return fd.release();
}

// 0 when connected within ms milliseconds, else -1. A connect with a limit
// is made without blocking and waited for against its own deadline, as a
// report's is, and the socket blocks again afterwards (see recv_response);
// without one (ms 0) it is a blocking connect.
int tcp_connect(int fd, in_addr addr, unsigned short port, unsigned ms) {
    int err = 0;
    const sockaddr_in to = sta::Ipv4Address(addr.s_addr, port);
    if (ms == 0) return sta::Connect(fd, to, &err) ? 0 : -1;
    if (sta::ConnectWithin(fd, to, ms, &err) != sta::ConnectEnd::kConnected) return -1;
    return sta::SetNonBlocking(fd, false, &err) ? 0 : -1;
}

// Sends the whole request by the deadline: 0, or the push result code of
// the failed send.
int send_request(int fd, const char* req, size_t n, const sta::Deadline& deadline) {
    int err = 0;
    if (sta::SendAllBy(fd, req, n, deadline, &err)) return 0;
    if (err == 0) return PUSH_ERR_PEER_CLOSED;
    if (err == ETIMEDOUT) return PUSH_ERR_SEND_SHORT;  // the time ran out part-way
    return PUSH_ERR_SEND;
}

// Whether fd is idle as an exchange begins: no byte waiting on it, and
// neither the server's end of the stream nor a reset. A waiting byte answers
// no request of this client: the server sent outside an exchange, and
// where its stream stands is a guess (it may go on sending). An end or a
// reset: the server closed the connection while it was idle. Looks only,
// without waiting.
bool is_idle(int fd) {
    for (;;) {
        int err = 0;
        char byte;
        const ssize_t r = sta::ReceiveSome(fd, &byte, 1, false, &err);
        if (r < 0 && err == EINTR) continue;
        return r < 0 && (err == EAGAIN || err == EWOULDBLOCK);
    }
}

// Reads and drops the owed bytes of a response whose length is known, by
// the deadline. True once all of them came.
bool drop_owed(int fd, const sta::Deadline& deadline, uint64_t owed) {
    while (owed > 0) {
        int err = 0;
        if (!sta::WaitReadable(fd, deadline, &err)) return false;
        const size_t want = owed < PUSH_BUFFER_SIZE ? static_cast<size_t>(owed) : PUSH_BUFFER_SIZE;
        const ssize_t r = sta::ReceiveSome(fd, g_buffer, want, false, &err);
        if (r > 0) {
            owed -= static_cast<uint64_t>(r);
        } else if (r == 0 || (err != EINTR && err != EAGAIN && err != EWOULDBLOCK)) {
            return false;  // the stream ended or failed short of the response's end
        }
    }
    return true;
}

// Receives into g_buffer until it holds a whole response. Returns the
// response's length or a push result code; *got is the number of bytes
// received. The framer decides on a full buffer, so every receive has room
// for at least one byte. Every wait, the first included, ends by the
// deadline, whatever signals the thread receives.
//
// The first receive, where the response mostly arrives whole, blocks in the
// receive itself when the socket's receive limit (limit_ms), however late
// its timer fires, ends well before the deadline: the exchange then makes
// no wait call of its own. A signal ends that receive (a socket with a
// receive limit is not restarted, with or without SA_RESTART). Otherwise,
// and after it, every wait is a ppoll against the deadline.
int recv_response(int fd, const sta::Deadline& deadline, unsigned limit_ms, CPushFramer* framer, size_t* got) {
    bool block = sta::HasLeft(deadline, limit_ms + receive_limit_late(limit_ms));
    for (;;) {
        const int framed = framer->Feed(g_buffer, *got);
        if (framed != 0) return framed;
        int err = 0;
        // A server that writes the head and the body apart sends the body
        // only once the head is acknowledged (Nagle's rule), and this side
        // would delay that acknowledgement by some 40 ms: it goes at once
        // while a response is unfinished. One that comes whole costs no
        // call.
        if (*got > 0) sta::AckNow(fd, &err);
        if (!block && !sta::WaitReadable(fd, deadline, &err)) return PUSH_ERR_RECV;  // time up, or the wait failed
        const ssize_t r = sta::ReceiveSome(fd, g_buffer + *got, PUSH_BUFFER_SIZE - *got, block, &err);
        block = false;
        if (r > 0) {
            *got += static_cast<size_t>(r);
        } else if (r == 0) {
            return PUSH_ERR_PEER_CLOSED;
        } else if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) {
            return PUSH_ERR_RECV;
        }
    }
}

// Under s_operation: one timeout from now, or none for a connection opened
// with a timeout of 0 or less.
sta::Deadline exchange_deadline() {
    return s_timeout_ms > 0 ? sta::DeadlineAfter(static_cast<unsigned>(s_timeout_ms)) : sta::kNoDeadline;
}

// The send and the receive of one exchange on fd, by the deadline, framed
// by framer: the response's length in g_buffer or a push result code. Sets
// s_unusable when the exchange ends anywhere but between two responses.
//
// A shutdown from another thread (s_shut_down) ends a send with
// PUSH_ERR_SEND and a receive with PUSH_ERR_PEER_CLOSED, however the shut
// socket's send or receive failed.
int send_and_receive(int fd, const char* req, size_t n, const sta::Deadline& deadline, CPushFramer* framer) {
    int r = send_request(fd, req, n, deadline);
    if (r != 0 && s_shut_down.load()) r = PUSH_ERR_SEND;
    if (r == 0) {
        size_t got = 0;
        const unsigned limit = receive_limit(s_timeout_ms > 0 ? static_cast<unsigned>(s_timeout_ms) : 0);
        r = recv_response(fd, deadline, limit, framer, &got);
        if (r < 0 && r != PUSH_ERR_BUFFER_SMALL && s_shut_down.load()) r = PUSH_ERR_PEER_CLOSED;
        // Bytes behind the response in the same receive answer no request,
        // as bytes waiting before a send do: the answer is handed over, and
        // the connection carries no further exchange.
        if (r > 0 && got > static_cast<size_t>(r)) s_unusable = true;
        // A response too large for g_buffer whose length is known is read
        // to its end and dropped within the same time: the stream is then
        // between two responses again.
        // So is a chunked one, chunk by chunk.
        const uint64_t announced = framer->announced();
        if (r == PUSH_ERR_BUFFER_SMALL &&
            (announced != 0 ? drop_owed(fd, deadline, announced - got)
                            : framer->response().chunked && drop_chunks(fd, deadline, framer->chunks())))
            return r;
    }
    if (r < 0) s_unusable = true;
    return r;
}

// Under s_operation: what a response's header block says for the exchange
// and the connection. A status outside 2xx turns the result r into
// PUSH_ERR_HTTP_STATUS.
int act_on_status(const PushResponse& response, int r) {
    if (response.status == 0) return r;  // no final header block came
    s_last_status = response.status;
    if (response.close) s_unusable = true;
    s_reuse_until = response.keep_alive_s >= 0 ? sta::MillisSinceBoot() + push_keep_alive_ms(response.keep_alive_s)
                                               : kNoReuseLimit;
    return push_verdict(response, r);
}

// One exchange on g_fd, under s_operation: on an idle connection, send
// req[0, n), receive the response and hand its body to out. A connection
// that is not idle carries no exchange from then on.
int exchange(const char* req, size_t n, char* out, int outlen) {
    const int fd = g_fd;
    if (fd == -1) return PUSH_NO_CONNECTION;
    if (s_unusable) return PUSH_ERR_REOPEN;
    if (s_reuse_until != kNoReuseLimit && sta::MillisSinceBoot() >= s_reuse_until) {  // idle past the server's limit
        s_unusable = true;
        return PUSH_ERR_REOPEN;
    }
    const sta::Deadline deadline = exchange_deadline();
    if (!is_idle(fd)) {
        s_unusable = true;
        return PUSH_ERR_REOPEN;
    }
    CPushFramer framer;
    int r = send_and_receive(fd, req, n, deadline, &framer);
    r = act_on_status(framer.response(), r);
    if (r < 0) {
        memset(g_buffer, 0, PUSH_BUFFER_SIZE);  // nothing of it may count later
        return r;
    }
    return deliver(framer.response(), out, static_cast<unsigned>(outlen));
}

// ---------------------------------------------------------------------------
// Address cache

// Makes g_addresses the candidates for name. A dotted address replaces the
// list and detaches it from any name, so that the next open by name asks the
// resolver instead of connecting to this address. A name is resolved when it
// is new, when its list is empty (a failed resolution is not kept) or once
// PUSH_REFRESH_SECONDS have passed since g_time.
int choose_addresses(const std::string& name) {
    if (is_ipaddr(name.c_str())) {
        in_addr addr;
        // Four decimal numbers of 0 to 255: no shorthand, no octal.
        if (inet_pton(AF_INET, name.c_str(), &addr) != 1) return PUSH_ERR_RESOLVE;
        g_addresses.assign(1, addr);
        g_host_name.clear();
        return 0;
    }
    if (name != g_host_name) {
        g_host_name = name;
    } else if (!g_addresses.empty()) {
        const time_t now = time(nullptr);
        if (now - g_time < PUSH_REFRESH_SECONDS) return 0;
        g_time = now;
    }
    g_aliases.clear();
    g_addresses.clear();
    return domain_resolve(name.c_str());
}

// A first pick among n addresses (n > 0), under s_operation: SplitMix64,
// a generator of the client's own, seeded at the first open from the
// monotonic clock and where the list lies (which differs from process to
// process), so that the app's own random sequences (rand48, rand) stay as
// they are.
size_t first_pick(size_t n) {
    if (s_pick_state == 0) {
        const sta::Deadline now = sta::DeadlineAfter(0);
        s_pick_state = (static_cast<uint64_t>(now.at.tv_sec) * 1000000000u + static_cast<uint64_t>(now.at.tv_nsec)) ^
                       reinterpret_cast<uintptr_t>(&g_addresses);
    }
    uint64_t z = (s_pick_state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<size_t>((z ^ (z >> 31)) % n);
}

// Index of the k-th connect attempt: the random first pick, then the others
// in index order.
size_t attempt_index(size_t k, size_t first) {
    if (k == 0) return first;
    return k - 1 < first ? k - 1 : k;
}

// ---------------------------------------------------------------------------
// Response

// Reads and drops the rest of a chunked response by the deadline, going on
// where the framer's reader stopped, from fd, never past the response's
// end. True once its end came.
bool drop_chunks(int fd, const sta::Deadline& deadline, PushChunkReader rest) {
    while (rest.step() == PushChunkReader::kMore) {
        int err = 0;
        if (!sta::WaitReadable(fd, deadline, &err)) return false;
        const ssize_t r = sta::ReceiveSome(fd, g_buffer, rest.Wants(PUSH_BUFFER_SIZE), false, &err);
        if (r > 0) {
            size_t used = 0;
            rest.Read(g_buffer, static_cast<size_t>(r), &used, nullptr);
        } else if (r == 0 || (err != EINTR && err != EAGAIN && err != EWOULDBLOCK)) {
            return false;  // the stream ended or failed short of the response's end
        }
    }
    return rest.step() == PushChunkReader::kEnd;
}

}  // namespace

int push_last_status() { return s_last_status.load(std::memory_order_relaxed); }

int check_complete(unsigned int n) {
    const int framed = push_frame(g_buffer, n, nullptr);
    return framed > 0 && static_cast<unsigned>(framed) == n ? 1 : 0;
}

namespace {

// Copies the body of the response in g_buffer into out when it fits in
// ubuflen bytes, logs it and clears g_buffer: the body length or
// PUSH_ERR_BUFFER_SMALL.
int deliver(const PushResponse& response, char* out, unsigned int ubuflen) {
    const size_t body_len = response.body_len;
    const bool fits = body_len <= ubuflen;
    if (fits) push_copy_body(g_buffer, response, out);
    STA_LOGI("[%s][%d] process_packet, ubuflen=%d\n", STA_SRC, __LINE__, static_cast<int>(ubuflen));
#if STA_LOG_PUSH_BODIES
    // Shown as text up to its first zero byte; the precision stops at the
    // body's end when it has none (a body may fill the buffer). A chunked
    // body that did not fit is shown as it came, chunk lines and all.
    STA_LOGI("[%s][%d] process_packet, spack=\n%.*s\n", STA_SRC, __LINE__, static_cast<int>(body_len),
             fits && response.chunked ? out : g_buffer + response.body_at);
#else
    STA_LOGI("[%s][%d] process_packet, spack_len=%d\n", STA_SRC, __LINE__, static_cast<int>(body_len));
#endif
    memset(g_buffer, 0, PUSH_BUFFER_SIZE);
    return fits ? static_cast<int>(body_len) : PUSH_ERR_BUFFER_SMALL;
}

}  // namespace

int process_packet(int n, char* out, unsigned int ubuflen) {
    size_t size = n < 0 ? 0 : static_cast<size_t>(n);
    if (size > PUSH_BUFFER_SIZE) size = PUSH_BUFFER_SIZE;
    PushResponse response;
    if (push_frame(g_buffer, size, &response) <= 0) {
        const char* end = static_cast<const char*>(memmem(g_buffer, size, "\r\n\r\n", 4));
        if (end == nullptr) return PUSH_ERR_NO_HEADER_END;
        const size_t h = static_cast<size_t>(end - g_buffer);
        response = PushResponse();
        response.body_at = h + 4;
        response.body_len = size - h - 4;
    }
    return deliver(response, out, ubuflen);
}

int get_line(const char* text, int len, int& next, int& eol) {
    next = 0;
    eol = 0;
    for (int i = 0; text != nullptr && i < len; i++) {
        if (text[i] != '\n') continue;
        next = i + 1;
        eol = i > 0 && text[i - 1] == '\r' ? 2 : 1;
        break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Request

std::string build_req_msg(const std::string& prefix, unsigned int len, const char* body) {
    char head[PUSH_REQUEST_HEAD_MAX];
    const size_t n = push_request_head(len, head);
    // One allocation: the request's whole size is known before it is built.
    std::string req;
    req.reserve(prefix.size() + n + (body != nullptr ? len : 0));
    req += prefix;
    req.append(head, n);
    if (body != nullptr) req.append(body, len);
    return req;
}

void log_request(const char* file, int line, const char* text, int send_len) {
#if STA_LOG_PUSH_BODIES
    STA_LOGI("[%s][%d] talkwithServer, send_bytes=%s, send_len=%d\n", file, line, text, send_len);
#else
    (void)text;
    STA_LOGI("[%s][%d] talkwithServer, send_len=%d\n", file, line, send_len);
#endif
}

int net_send_request(const char* req, size_t n, char* out, int outlen) {
    std::lock_guard<TicketLock> op(s_operation);
    return exchange(req, n, out, outlen);
}

int net_send(const char* body, unsigned int len, char* out, int outlen) {
    if (body == nullptr || len == 0 || out == nullptr || outlen < 0) return PUSH_ERR_PARAM;
    // Built before the call's turn, as the natives build theirs: the time
    // it takes delays no call queued behind this one and counts against no
    // exchange's limit. malloc, not a string: no exception may leave a C
    // function, and a request that cannot be allocated is a result code.
    const size_t room = PUSH_REQUEST_HEAD_MAX + len;
    if (room < len) return PUSH_ERR_NO_MEMORY;  // more than the address space
    const std::unique_ptr<char, decltype(&free)> req(static_cast<char*>(malloc(room)), &free);
    if (req == nullptr) return PUSH_ERR_NO_MEMORY;
    const size_t head = push_request_head(len, req.get());
    memcpy(req.get() + head, body, len);
    return net_send_request(req.get(), head + len, out, outlen);
}

// ---------------------------------------------------------------------------
// Connection

int is_ipaddr(const char* text) {
    if (text == nullptr) return 0;
    for (const char* p = text; *p != '\0'; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return 0;
    return 1;
}

// The resolver's answer reports no alias names, so nothing is added to
// g_aliases.
int domain_resolve(const char* name) {
    if (name == nullptr) return PUSH_ERR_RESOLVE;
    addrinfo* list = sta::LookupIpv4(name);
    if (list == nullptr) return PUSH_ERR_RESOLVE;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) g_addresses.push_back(sta::EntryAddress(ai));
    freeaddrinfo(list);
    return 0;
}

namespace {

// Takes s_operation for an open or a close. When another call holds it, the
// connection is shut down first, so that an exchange blocked on it ends at
// once (its receive sees the end, its send an error) and lets go.
std::unique_lock<TicketLock> take_for_closing() {
    if (!s_operation.try_lock()) {
        {
            std::lock_guard<sta::Mutex> fd(s_fd_lock);
            // Its result is not needed: a shutdown fails only on a socket
            // that is not connected, where no exchange waits.
            if (g_fd != -1 || s_connecting != -1) s_shut_down = true;
            if (g_fd != -1) shutdown(g_fd, SHUT_RDWR);
            if (s_connecting != -1) shutdown(s_connecting, SHUT_RDWR);
        }
        s_operation.lock();
    }
    return std::unique_lock<TicketLock>(s_operation, std::adopt_lock);
}

// Under s_operation: fd (-1: none) is the socket of the open's connect
// under way. False when an open or close from another thread has shut the
// open's sockets down since it began (see take_for_closing): the open then
// connects nothing.
bool set_connecting(int fd) {
    std::lock_guard<sta::Mutex> lock(s_fd_lock);
    s_connecting = fd;
    return !s_shut_down;
}

// Under s_operation: g_fd becomes fd.
void set_connection(int fd, int timeout_ms) {
    std::lock_guard<sta::Mutex> lock(s_fd_lock);
    g_fd = fd;
    s_timeout_ms = timeout_ms;
    s_unusable = false;
    s_shut_down = false;
    s_reuse_until = kNoReuseLimit;
}

// Under s_operation: closes g_fd. The close's result, or PUSH_NO_CONNECTION.
int close_connection() {
    int fd;
    {
        std::lock_guard<sta::Mutex> lock(s_fd_lock);
        fd = g_fd;
        g_fd = -1;
        s_shut_down = false;
    }
    s_unusable = false;
    s_reuse_until = kNoReuseLimit;
    return fd == -1 ? PUSH_NO_CONNECTION : close(fd);
}

}  // namespace

int net_open(const char* host, int len, unsigned short port, int timeout) {
    if (host == nullptr || len < 0) return PUSH_ERR_PARAM;
    const std::unique_lock<TicketLock> op = take_for_closing();
    close_connection();
    const std::string name(host, strnlen(host, static_cast<size_t>(len)));
    int r = choose_addresses(name);
    if (r != 0) return r;
    if (g_addresses.empty()) return PUSH_ERR_RESOLVE;

    const unsigned limit = timeout > 0 ? static_cast<unsigned>(timeout) : 0;
    const size_t first = first_pick(g_addresses.size());
    // A socket whose connect failed cannot connect again: each attempt
    // takes a fresh one.
    for (size_t k = 0; k < g_addresses.size(); k++) {
        sta::OwnedFd fd(tcp_socket(limit));
        if (!fd.valid()) return PUSH_ERR_SOCKET;
        const in_addr addr = g_addresses[attempt_index(k, first)];
        if (k == 0) {
            char text[INET_ADDRSTRLEN];
            STA_LOGI("domain_resolve, sip=%s, g_fd=%d\n", sta::DottedText(addr, text), fd.get());
        }
        if (!set_connecting(fd.get())) break;
        r = tcp_connect(fd.get(), addr, port, limit);
        if (!set_connecting(-1)) {  // ended by a close or open from another thread
            r = -1;
            break;
        }
        if (r == 0) {
            const int opened = fd.release();
            set_connection(opened, timeout);
            STA_LOGI("net_open, fd=%d\n", opened);
            return 0;
        }
    }
    STA_LOGI("domain_resolve, connect ret=%d\n", r);
    return PUSH_ERR_CONNECT;
}

int net_close() {
    const std::unique_lock<TicketLock> op = take_for_closing();
    return close_connection();
}
