// sta-pushd: a push server for development.
//
//   sta-pushd [--bind ADDR] [--body TEXT] [--chunk BYTES] [--delay MS]
//             [--idle-close MS] [--close] PORT
//   sta-pushd --help    what each option does, what is printed, the exit codes
//
// Listens on 127.0.0.1 (or ADDR); port 0 lets the system choose, and the
// bound address goes to standard error ("sta-pushd: listening on ...").
// Every connection is served on a thread of its own and kept open: each
// POST request on it, framed by its Content-Length, gets one response
//
//   HTTP/1.1 200 OK\r\nContent-Length: N\r\n\r\n<body>
//
// whose body is TEXT, or the request's body when no --body is given.
// --delay waits MS milliseconds before the response; with --chunk the
// response goes out in pieces of BYTES bytes, the delay before each, so a
// client can be watched against a slow server, or (a delay past the
// client's timeout) one whose answer comes late. To rehearse what a phone's
// network does to a kept connection, --idle-close closes a connection that
// has waited MS milliseconds for its next request, and --close answers
// with "Connection: close" and closes the connection after the answer.
// Each connection, request and response is logged on standard output, one
// line each.
//
// A request that is not a POST, has no usable Content-Length or announces
// a body larger than MAX_BODY gets a 4xx response saying "Connection:
// close", since the next request cannot be found in the stream; then the
// server shuts its sending side and reads and drops what the client still
// sends until the client closes (a lingering close), so that the client
// reads the refusal: a close with unread bytes would reset the connection,
// and the reset makes the client's system drop the refusal unread. A request line with control bytes in it
// is logged quoted, its control bytes as \xNN, so that it cannot forge
// log lines. A connection for which no thread can be started (a thread
// limit reached) is refused and closed, and the others are served on.
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "bytes_text.h"
#include "net_util.h"
#include "tool_version.h"
#include "fd_util.h"   // sta::OwnedFd

using namespace tools;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr size_t MAX_HEAD = 64 * 1024;
constexpr unsigned long MAX_BODY = 1 << 20;
constexpr size_t LOGGED_BODY = 512;   // bytes of a body shown in the log
constexpr size_t RECV_CHUNK = 4096;
constexpr unsigned long MAX_DELAY_MS = 3600 * 1000;
constexpr int ACCEPT_RETRY_MS = 100;
// A refused connection is read and dropped for at most this long in all,
// and this long without a byte (the lingering close of a web server).
constexpr int LINGER_TOTAL_MS = 30 * 1000;
constexpr int LINGER_IDLE_MS = 5 * 1000;

const char kUsage[] =
    "usage: sta-pushd [--bind ADDR] [--body TEXT] [--chunk BYTES] [--delay MS] [--idle-close MS] [--close] PORT\n";
// --help: the usage, then this on standard output (a printf format of
// MAX_BODY, LINGER_TOTAL_MS and LINGER_IDLE_MS in seconds, MAX_BODY, then
// MAX_DELAY_MS twice).
const char kHelp[] =
    "\n"
    "A push server for development. It listens on PORT (0: the system chooses a\n"
    "port) and serves every connection on a thread of its own, keeping it open:\n"
    "each POST request on it, framed by its Content-Length, gets one response\n"
    "  HTTP/1.1 200 OK\\r\\nContent-Length: N\\r\\n\\r\\n<body>\n"
    "A request that is not a POST, has no usable Content-Length or a body of more\n"
    "than %lu bytes gets a 4xx response with \"Connection: close\"; what the client\n"
    "still sends is read and dropped until it closes (at most %d s, or %d s\n"
    "without a byte), so that it reads the response, then the connection is\n"
    "closed.\n"
    "\n"
    "Options:\n"
    "  --bind ADDR    listen on the dotted IPv4 address ADDR (default 127.0.0.1)\n"
    "  --body TEXT    answer with TEXT (default: each request's own body)\n"
    "  --chunk BYTES  send each response in pieces of BYTES bytes (1 to %lu)\n"
    "  --delay MS     wait MS milliseconds (0 to %lu) before the response, or\n"
    "                 with --chunk before each piece; past the client's timeout\n"
    "                 the answer comes late\n"
    "  --idle-close MS  close a connection that has waited MS milliseconds (1 to\n"
    "                 %lu) for its next request, as a network that drops idle\n"
    "                 connections does\n"
    "  --close        answer with \"Connection: close\" and close the connection\n"
    "                 after each answer\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Output: \"sta-pushd: listening on ADDR:PORT\" on standard error once it\n"
    "listens; then on standard output one line for each connection, request and\n"
    "response (control bytes of a request line shown as \\xNN), and a line for\n"
    "each connection closed for --idle-close.\n"
    "\n"
    "Exit status: it serves until it is stopped; 2 for a usage error, or a port it\n"
    "cannot listen on.\n";
const char kHeadEnd[] = "\r\n\r\n";

struct Options {
    std::string bind = "127.0.0.1";
    uint16_t port = 0;
    bool echo = true;
    std::string body;
    size_t chunk = 0;  // 0: the whole response at once
    unsigned long delayMs = 0;
    unsigned long idleCloseMs = 0;  // 0: a connection may wait for its next request without limit
    bool close = false;             // Connection: close, and close after each answer
    bool help = false;
};

std::mutex g_logLock;
std::atomic<unsigned> g_requests{0};

void Log(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_logLock);
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

// The body as the log shows it: quoted text, or hex; cut after LOGGED_BODY
// bytes (at a character boundary).
std::string ShowBody(const std::string& body) {
    size_t n = body.size();
    if (n > LOGGED_BODY) {
        n = LOGGED_BODY;
        while (n > 0 && (static_cast<unsigned char>(body[n]) & 0xC0) == 0x80) n--;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(body.data());
    std::string shown = IsPrintableUtf8(p, n) ? Quoted(body.substr(0, n)) : "hex " + Hex(p, n, ' ');
    if (n < body.size()) shown += " ... (" + std::to_string(body.size() - n) + " more bytes)";
    return shown;
}

// A request line as the log shows it: as it came when it is printable
// text, else quoted with its control bytes escaped.
std::string ShowLine(const std::string& line) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(line.data());
    return IsPrintableUtf8(p, line.size()) ? line : Quoted(line);
}

// ---- request head ---------------------------------------------------------------

struct RequestHead {
    std::string requestLine;
    int status = 0;  // 0: a POST with a usable Content-Length; else the 4xx to answer
    unsigned long contentLength = 0;
};

bool EqualsNoCase(const std::string& a, const char* b) {
    if (a.size() != strlen(b)) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Parses the head (request line and header lines, without the blank line).
RequestHead ParseHead(const std::string& head) {
    RequestHead r;
    size_t eol = head.find("\r\n");
    r.requestLine = head.substr(0, eol);
    if (r.requestLine.substr(0, r.requestLine.find(' ')) != "POST") {
        r.status = 405;
        return r;
    }
    bool found = false;
    while (eol != std::string::npos) {
        size_t start = eol + 2;
        eol = head.find("\r\n", start);
        std::string line = head.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos || !EqualsNoCase(Trim(line.substr(0, colon)), "Content-Length")) continue;
        if (found || !ParseUnsigned(Trim(line.substr(colon + 1)).c_str(), ~0UL, &r.contentLength)) {
            r.status = 400;  // repeated or not a number
            return r;
        }
        found = true;
    }
    if (!found) r.status = 411;
    else if (r.contentLength > MAX_BODY) r.status = 413;
    return r;
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 405: return "Method Not Allowed";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        default: return "Error";
    }
}

std::string Response(int status, const std::string& body, bool close = false) {
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + (close ? "\r\nConnection: close" : "") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- connections ------------------------------------------------------------------

// Sends the response in pieces of opt.chunk bytes, waiting opt.delayMs before
// each. Returns the number of pieces, 0 when the send failed.
size_t SendResponse(int fd, const std::string& response, const Options& opt) {
    size_t piece = opt.chunk ? opt.chunk : response.size();
    size_t pieces = 0;
    for (size_t at = 0; at < response.size(); at += piece) {
        if (opt.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(opt.delayMs));
        if (!SendAll(fd, response.data() + at, std::min(piece, response.size() - at))) return 0;
        pieces++;
    }
    return pieces;
}

class Connection {
public:
    Connection(int fd, std::string name, const Options& opt) : fd_(fd), name_(std::move(name)), opt_(opt) {}

    // Serves the connection's requests until it is to be closed, and closes it.
    static void Serve(int fd, const std::string& name, const Options& opt) {
        {
            Connection c(fd, name, opt);
            while (c.ServeRequest()) {
            }
        }
        Log(name + " closed");
    }

private:
    // Reads until `want` bytes are buffered. False when the peer is gone.
    bool Fill(size_t want) {
        char buf[RECV_CHUNK];
        while (buf_.size() < want) {
            ssize_t n = Recv(fd_.get(), buf, sizeof buf);
            if (n <= 0) return false;
            buf_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // Answers one request. False when the connection is to be closed.
    bool ServeRequest() {
        if (buf_.empty() && opt_.idleCloseMs != 0 && !Readable(fd_.get(), static_cast<int>(opt_.idleCloseMs))) {
            Log(name_ + ": idle for " + std::to_string(opt_.idleCloseMs) + " ms, closing");
            return false;
        }
        size_t headEnd;
        while ((headEnd = buf_.find(kHeadEnd)) == std::string::npos) {
            if (buf_.size() > MAX_HEAD) {
                Log(name_ + ": request head longer than " + std::to_string(MAX_HEAD) + " bytes");
                return false;
            }
            if (!Fill(buf_.size() + 1)) {
                if (!buf_.empty()) Log(name_ + ": closed in the middle of a request head");
                return false;
            }
        }
        RequestHead head = ParseHead(buf_.substr(0, headEnd));
        unsigned id = ++g_requests;
        std::string tag = "request " + std::to_string(id) + " on " + name_;
        if (head.status != 0) {
            Log(tag + ": " + ShowLine(head.requestLine) + ": answered " + std::to_string(head.status) + ", closing");
            std::string refusal = Response(head.status, "", true);
            if (SendAll(fd_.get(), refusal.data(), refusal.size())) Linger();
            return false;
        }
        size_t bodyStart = headEnd + strlen(kHeadEnd);
        if (!Fill(bodyStart + head.contentLength)) {
            Log(tag + ": closed after " + std::to_string(buf_.size() - bodyStart) + " of " +
                std::to_string(head.contentLength) + " body bytes");
            return false;
        }
        std::string body = buf_.substr(bodyStart, head.contentLength);
        buf_.erase(0, bodyStart + head.contentLength);
        Log(tag + ": " + ShowLine(head.requestLine) + ", " + std::to_string(body.size()) + " body bytes: " + ShowBody(body));

        std::string answer = opt_.echo ? body : opt_.body;
        size_t pieces = SendResponse(fd_.get(), Response(200, answer, opt_.close), opt_);
        if (pieces == 0) {
            Log("response " + std::to_string(id) + ": send failed: " + strerror(errno));
            return false;
        }
        Log("response " + std::to_string(id) + ": 200, " + std::to_string(answer.size()) + " body bytes in " +
            std::to_string(pieces) + (pieces == 1 ? " piece" : " pieces") + (opt_.close ? ", Connection: close" : ""));
        return !opt_.close;
    }

    // After a refusal: the sending side is shut, and what the client still
    // sends is read and dropped until it closes or the linger limits pass.
    void Linger() {
        ShutdownSend(fd_.get());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LINGER_TOTAL_MS);
        char buf[RECV_CHUNK];
        while (Readable(fd_.get(), std::min(LINGER_IDLE_MS, MillisLeft(end))) && Recv(fd_.get(), buf, sizeof buf) > 0) {
        }
    }

    sta::OwnedFd fd_;
    std::string name_;
    const Options& opt_;
    std::string buf_;  // received and not yet answered
};

bool ParseArgs(int argc, char** argv, Options* opt) {
    bool portGiven = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long v;
        if (a == "--help") {
            opt->help = true;
            return true;
        } else if (a == "--bind" && next) {
            opt->bind = next;
        } else if (a == "--body" && next) {
            opt->echo = false;
            opt->body = next;
        } else if (a == "--chunk" && ParseUnsigned(next, MAX_BODY, &v) && v > 0) {
            opt->chunk = v;
        } else if (a == "--delay" && ParseUnsigned(next, MAX_DELAY_MS, &v)) {
            opt->delayMs = v;
        } else if (a == "--idle-close" && ParseUnsigned(next, MAX_DELAY_MS, &v) && v > 0) {
            opt->idleCloseMs = v;
        } else if (a == "--close") {
            opt->close = true;
            continue;
        } else if (!portGiven && ParsePort(argv[i], &opt->port)) {
            portGiven = true;
            continue;
        } else {
            return false;
        }
        i++;
    }
    return portGiven;
}

}  // namespace

int main(int argc, char** argv) {
    if (tools::PrintedVersion(argc, argv, "sta-pushd")) return 0;
    Options opt;
    if (!ParseArgs(argc, argv, &opt)) {
        fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    if (opt.help) {
        fputs(kUsage, stdout);
        printf(kHelp, MAX_BODY, LINGER_TOTAL_MS / 1000, LINGER_IDLE_MS / 1000, MAX_BODY, MAX_DELAY_MS, MAX_DELAY_MS);
        return 0;
    }
    std::string err;
    int listener = TcpListen(opt.bind.c_str(), opt.port, &err);
    if (listener < 0) {
        fprintf(stderr, "sta-pushd: %s\n", err.c_str());
        return EXIT_USAGE;
    }
    fprintf(stderr, "sta-pushd: listening on %s\n", AddressText(LocalAddress(listener)).c_str());

    unsigned connections = 0;
    for (;;) {
        sockaddr_in peer;
        sta::OwnedFd fd(Accept(listener, &peer));
        if (!fd.valid()) {
            // Out of descriptors, say: wait a little instead of spinning.
            fprintf(stderr, "sta-pushd: accept: %s\n", strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_RETRY_MS));
            continue;
        }
        // Each piece of a response goes out as soon as it is sent.
        int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string name = "connection " + std::to_string(++connections);
        Log(name + " from " + AddressText(peer));
        // The thread owns the connection once it has started.
        try {
            std::thread([fd = fd.get(), name, &opt] { Connection::Serve(fd, name, opt); }).detach();
            fd.release();
        } catch (const std::system_error& e) {
            // Out of threads: this connection goes, the others are served on.
            Log(name + " refused: cannot start a thread: " + e.code().message());
        }
    }
}
