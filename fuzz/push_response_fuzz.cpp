// The push client's exchange against a peer that answers with arbitrary
// bytes, delivered in arbitrary pieces.
//
// Input: the caller's capacity, the piece sizes, then the response bytes.
// The peer (the other end of a socket pair, on a thread of its own) reads
// the request, writes one piece, waits until the client has read it, then
// writes the next, and closes its end after the last. The client frames the
// pieces as they come, resuming where it stopped; the whole response is
// framed at once for comparison. net_send must return either exactly the
// body of a 2xx response framed by its Content-Length or its chunks, copied
// whole and nothing past it, PUSH_ERR_HTTP_STATUS for any other final
// status, or one of the framing codes; the pieces must not change the
// result; the last status is the response's; and g_buffer must be all
// zeros afterwards. A chunked body is also read by a second, plain reading
// of the chunk grammar, which must agree with the framer's on where the
// body ends, its data, and whether it is broken.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_check.h"
#include "net_tcp.h"

namespace {

constexpr int kWaitMs = 5000;  // bound of every wait
constexpr uint8_t kCanary = 0xA5;
const char kRequestBody[] = "q";
// The request for kRequestBody, as the client sends it.
const size_t kRequestSize = build_req_msg("", 1, kRequestBody).size();

// Reads the whole request first, as a server does before it answers (bytes
// that arrive before the request goes out answer nothing and are dropped).
// Then writes the pieces one at a time; the next only once the client's end
// holds no unread byte (or the exchange is over), so each piece reaches a
// receive of its own whenever the client is still receiving.
void Peer(int fd, int clientFd, const std::string& response, const std::vector<size_t>& pieces,
          const std::atomic<bool>& done) {
    char request[256];
    for (size_t got = 0; got < kRequestSize;) {
        const ssize_t r = recv(fd, request, sizeof request, 0);
        CHECK(r > 0);
        got += static_cast<size_t>(r);
    }
    size_t at = 0;
    for (size_t i = 0; at < response.size(); i++) {
        size_t n = i < pieces.size() ? pieces[i] : response.size() - at;
        if (n > response.size() - at) n = response.size() - at;
        if (send(fd, response.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        at += n;
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            int unread = 0;
            if (done || ioctl(clientFd, FIONREAD, &unread) != 0 || unread == 0) break;
            CHECK(std::chrono::steady_clock::now() < limit);
            std::this_thread::yield();
        }
        if (done) break;
    }
    shutdown(fd, SHUT_WR);
}

// A second reading of a chunked body at s[at, n), written apart from the
// framer's: the grammar line by line. kWhole sets *end (the offset after
// the body) and *body.
enum class Chunked { kWhole, kCut, kBroken };
Chunked ReadChunked(const std::string& s, size_t at, size_t n, size_t* end, std::string* body) {
    // One line from at: its end (the CR of its CR LF) in *eol.
    const auto line = [&](size_t from, size_t* eol) {
        for (size_t i = from; i < n; i++) {
            if (s[i] == '\n') return Chunked::kBroken;
            if (s[i] != '\r') continue;
            if (i + 1 == n) return Chunked::kCut;
            if (s[i + 1] != '\n') return Chunked::kBroken;
            *eol = i;
            return Chunked::kWhole;
        }
        return Chunked::kCut;
    };
    for (;;) {
        // The size line's text: up to its CR LF, or as far as it came. A
        // character that no size line can hold there breaks it at once.
        size_t eol = 0;
        const Chunked r = line(at, &eol);
        size_t stop = at;
        if (r == Chunked::kWhole) stop = eol;
        else while (stop < n && s[stop] != '\r' && s[stop] != '\n') stop++;
        size_t i = at;
        uint64_t size = 0;
        while (i < stop && isxdigit(static_cast<unsigned char>(s[i]))) {
            if (size >> 60 != 0) return Chunked::kBroken;
            const char c = static_cast<char>(tolower(static_cast<unsigned char>(s[i++])));
            size = size * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (i == at && at < n) return Chunked::kBroken;  // a size line begins with a digit
        while (i < stop && (s[i] == ' ' || s[i] == '\t')) i++;
        if (i < stop && s[i] != ';') return Chunked::kBroken;
        if (r != Chunked::kWhole) return r;
        at = eol + 2;
        if (size == 0) break;
        if (size > n - at) return Chunked::kCut;
        body->append(s, at, static_cast<size_t>(size));
        at += static_cast<size_t>(size);
        if (at < n && s[at] != '\r') return Chunked::kBroken;
        if (at + 1 < n && s[at + 1] != '\n') return Chunked::kBroken;
        if (at + 2 > n) return Chunked::kCut;
        at += 2;
    }
    for (;;) {  // trailer lines up to an empty one
        size_t eol = 0;
        const Chunked r = line(at, &eol);
        if (r != Chunked::kWhole) return r;
        if (eol == at) {
            *end = eol + 2;
            return Chunked::kWhole;
        }
        at = eol + 2;
    }
}

bool AllZero(const char* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int capacity = in.ConsumeIntegralInRange<int>(0, 4200);
    std::vector<size_t> pieces(in.ConsumeIntegralInRange<size_t>(0, 8));
    for (size_t& p : pieces) p = in.ConsumeIntegralInRange<size_t>(1, 600);
    const std::string response = in.ConsumeRemainingBytesAsString();

    int sv[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
    struct timeval limit = {kWaitMs / 1000, 0};
    setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sv[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    g_fd = sv[0];

    std::atomic<bool> done{false};
    std::thread peer(Peer, sv[1], sv[0], std::cref(response), std::cref(pieces), std::cref(done));
    std::vector<char> out(static_cast<size_t>(capacity) + 16, static_cast<char>(kCanary));
    const int r = net_send(kRequestBody, 1, out.data(), capacity);
    done = true;
    peer.join();
    CHECK(g_fd == sv[0]);
    // Closes sv[0] and forgets how the exchange ended, so that the next
    // input starts on a fresh connection.
    CHECK(net_close() == 0);
    close(sv[1]);

    CHECK(AllZero(g_buffer, PUSH_BUFFER_SIZE));

    // What the whole response, seen at once, frames to; the pieces must not
    // change it. Only the buffer's 4096 bytes are ever received.
    const size_t seen = response.size() < PUSH_BUFFER_SIZE ? response.size() : PUSH_BUFFER_SIZE;
    PushResponse framing;
    const int framed = push_frame(response.data(), seen, &framing);
    const bool answer = framing.status >= 200 && framing.status <= 299;
    if (framing.status != 0) CHECK(push_last_status() == framing.status);
    if (framing.status != 0 && !answer) {
        // An error status, once its header block is in: nothing copied.
        CHECK(r == PUSH_ERR_HTTP_STATUS);
    } else if (framed == 0) {
        CHECK(r == PUSH_ERR_PEER_CLOSED);
    } else if (framed < 0) {
        CHECK(r == framed);
        CHECK(r == PUSH_ERR_FRAMING || r == PUSH_ERR_NO_HEADER_END || r == PUSH_ERR_BUFFER_SMALL);
    } else if (framing.body_len > static_cast<size_t>(capacity)) {
        CHECK(r == PUSH_ERR_BUFFER_SMALL);
    } else {
        CHECK(r == static_cast<int>(framing.body_len));
    }

    // A chunked body the framer takes is one the second reading takes, with
    // the same end and data; one it refuses as broken breaks that reading.
    if (framing.chunked && (framed > 0 || framed == PUSH_ERR_FRAMING)) {
        size_t end = 0;
        std::string body;
        const Chunked ref = ReadChunked(response, framing.body_at, seen, &end, &body);
        if (framed > 0) {
            CHECK(ref == Chunked::kWhole && end == static_cast<size_t>(framed));
            std::string framed_body(framing.body_len, '\0');
            push_copy_body(response.data(), framing, &framed_body[0]);
            CHECK(framed_body == body);
        } else {
            CHECK(ref == Chunked::kBroken);
        }
    }

    if (r >= 0) {
        // The body follows the last blank line of the header blocks, and a
        // plain one is announced by a Content-Length line of its block.
        CHECK(answer && framing.body_at >= 4 && response.compare(framing.body_at - 4, 4, "\r\n\r\n") == 0);
        CHECK(framing.body_at + static_cast<size_t>(r) <= seen);
        std::string body(framing.body_len, '\0');
        push_copy_body(response.data(), framing, &body[0]);
        CHECK(memcmp(out.data(), body.data(), static_cast<size_t>(r)) == 0);
        if (!framing.chunked && framing.status != 204 && framing.status != 304) {
            std::string head = response.substr(0, framing.body_at - 2);
            for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            const std::string field = "\r\ncontent-length:";
            const size_t at = head.rfind(field);
            CHECK(at != std::string::npos);
            CHECK(strtoull(head.c_str() + at + field.size(), nullptr, 10) == static_cast<unsigned long long>(r));
        }
    }
    // Nothing is written past the body, nor anything when it did not fit.
    const size_t untouched = r >= 0 ? static_cast<size_t>(r) : 0;
    for (size_t i = untouched; i < out.size(); i++) CHECK(out[i] == static_cast<char>(kCanary));
    return 0;
}
