// The push client: one TCP connection to a push server, opened from a
// dotted IPv4 address or a host name through a cached address list, and one
// HTTP POST exchange per call of net_send.
//
// Threads: net_open, net_send (and net_send_request) and net_close may be
// called from any threads at once. They run one at a time on the client's
// state, in the order they were called, so every exchange gets its own
// response and a call waits only for the calls ahead of it: at most one
// timeout (plus the slack below) for each exchange ahead, and as long as
// each open ahead takes. A waiter sleeps until its turn and is woken alone
// when its turn comes (ticket_lock.h). net_close and net_open first shut the open
// connection down when another call is using it or waiting for it, so that
// an exchange blocked on the network ends at once instead of waiting for
// its time limit: with PUSH_ERR_SEND when it was sending, with
// PUSH_ERR_PEER_CLOSED when it was receiving (the request may have reached
// the server either way), or with PUSH_ERR_HTTP_STATUS when the head of a
// response outside 2xx was already in. The exchanges queued ahead of the close or open
// find the connection shut and end at once with PUSH_ERR_REOPEN, nothing
// sent. A connect under way in an open ends so too, whatever its time
// limit: that open returns PUSH_ERR_CONNECT and tries no further address.
// The globals below are the client's state: read or write them only while
// no push call runs.
//
// Arguments: net_open with a null host or a negative len, and net_send with
// a null body or out, a len of 0 or a negative outlen, return PUSH_ERR_PARAM
// and change nothing (an open connection stays open).
#ifndef STA_NET_TCP_H
#define STA_NET_TCP_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "push_http.h"
#include "sta_export.h"

// The tag of every log line of the push client and its natives.
constexpr char PUSH_LOG_TAG[] = "net_tcp";

constexpr int PUSH_REFRESH_SECONDS = 600;

// Process-wide state of the client.
extern "C" STA_EXPORT int g_fd;              // connected socket, or -1
extern "C" STA_EXPORT char* g_buffer;        // PUSH_BUFFER_SIZE bytes, zero between exchanges
extern STA_EXPORT std::string g_host_name;   // name the address list was resolved from
extern STA_EXPORT std::vector<std::string> g_aliases;
extern STA_EXPORT std::vector<in_addr> g_addresses;
extern "C" STA_EXPORT time_t g_time;         // last timed refresh of the list
extern "C" STA_EXPORT char g_init;           // unused

extern "C" {
// Connects to host (dotted IPv4 address or host name; its first len bytes,
// up to a zero byte) on port. timeout counts milliseconds; 0 or less waits
// without limit. It bounds each connect attempt (a connect made without
// blocking and waited for, so an attempt ends at its limit, later only by
// the wake-up slack net_send states), and the exchanges on the connection
// as net_send says. The first address tried is picked at random by a
// generator of the client's own; no random state of the C library changes. Name resolution is not bounded by it: the
// resolver's own limits apply (a dotted address needs no resolver). An open
// connection is closed first. Returns 0, or PUSH_ERR_PARAM,
// PUSH_ERR_RESOLVE, PUSH_ERR_SOCKET, PUSH_ERR_CONNECT.
// Every call's time limit, in one table: docs/behaviour.md, "Time limits".
STA_EXPORT int net_open(const char* host, int len, unsigned short port, int timeout);
// Sends the len bytes at body as one POST request on g_fd and copies the
// response body into out (outlen bytes at most). Returns the body length or
// a push result code; out is written only when it returns a length. The
// request is built before the call's turn; when it cannot be allocated the
// result is PUSH_ERR_NO_MEMORY. No exception leaves the call.
//
// Before it sends, the exchange looks whether the connection is idle. When
// a byte is waiting on it (the server sent outside an exchange), or the
// server's end of the stream or a reset (it closed the idle connection),
// nothing is sent, the result is PUSH_ERR_REOPEN, and the connection
// carries no further exchange: where a server's unasked bytes end is
// unknown, and they would be taken for the next answer. PUSH_ERR_PEER_CLOSED,
// PUSH_ERR_SEND and PUSH_ERR_SEND_SHORT mean instead that the request, or a
// part of it, may have reached the server.
//
// What no client can see: bytes a server sends outside an exchange that
// arrive only after the next request went out (a server whose second write
// waits for the client's next segment to acknowledge its first) are taken
// for the answer to that request, and every later answer on the connection
// is one behind. A server must send exactly one response per request, each
// after its request, and nothing between them.
//
// Time limit, with T the timeout given to net_open: the whole exchange,
// sending and receiving, ends T after it began (after its turn came, see
// Threads; an open with a timeout of 0 or less gives no limit), signals
// included, with or without SA_RESTART. It may end later
// only by the time the system takes to wake the thread once T has passed
// (the wait's timer slack, 50 us by default, and the scheduler's delay:
// well under a millisecond on an idle device, more under load). A request
// not sent whole by then gives PUSH_ERR_SEND_SHORT, a response not received
// whole PUSH_ERR_RECV. A response too large for g_buffer whose
// Content-Length was read is received to its end within that same time and
// dropped, so that the next exchange starts on a clean stream; so is a
// chunked one, chunk by chunk, never reading past its end.
//
// An exchange that ends without a whole response whose end is known (a
// failed or torn send, a response cut short by the time limit, by the
// server's close or by a reset, one that cannot be framed, the rest of a
// too-large one that did not come in time) leaves the stream at an unknown
// byte position: a late response would be taken for the next request's, a
// torn request completed by the next one. That connection carries no
// further exchange: every later net_send on it returns PUSH_ERR_REOPEN and
// sends nothing, until net_open replaces it or net_close closes it (which
// returns what it returns for any connection). A response that is whole,
// even one whose body did not fit out (PUSH_ERR_BUFFER_SMALL), leaves the
// connection usable; bytes that came behind it in the same receive answer
// no request, and the connection, its answer handed over, carries no
// further exchange.
//
// The response's status (see push_frame): interim 1xx responses are
// skipped; a 2xx answer's body is the result; any other final status gives
// PUSH_ERR_HTTP_STATUS once its header block is in, with nothing copied,
// and leaves the connection usable only when that response was framed
// whole. Either way push_last_status gives the code. A response that says
// Connection: close, or one of HTTP/1.0 without keep-alive, marks the
// connection: the next net_send on it sends nothing and returns
// PUSH_ERR_REOPEN. So does a net_send on a connection idle for longer than
// its last response's Keep-Alive timeout allows (PUSH_KEEP_ALIVE_MARGIN_MS).
STA_EXPORT int net_send(const char* body, unsigned int len, char* out, int outlen);
// Closes g_fd; returns the close's result (0 or -1), or PUSH_NO_CONNECTION.
// g_fd is -1 afterwards.
STA_EXPORT int net_close();
// Within text[0, len): next = offset just past the first line feed, eol = 2
// when a carriage return precedes it, else 1; both 0 when there is none.
// Returns 0.
STA_EXPORT int get_line(const char* text, int len, int& next, int& eol);
}

// 1 when every character of the zero-terminated text is a digit or a point
// (the empty text included), else 0.
int is_ipaddr(const char* text);
// Appends the IPv4 addresses of name to g_addresses, in the resolver's
// order. Returns 0, or PUSH_ERR_RESOLVE when there is none.
int domain_resolve(const char* name);
// prefix followed by the whole request: request line, Host line,
// Content-Length line, blank line, then exactly len bytes of body (zero bytes included).
std::string build_req_msg(const std::string& prefix, unsigned int len, const char* body);
// net_send for a request already built whole in req[0, n): a head from
// push_request_head followed by its body. The caller has checked the
// arguments (out may be null only when outlen is 0).
int net_send_request(const char* req, size_t n, char* out, int outlen);
// Logs talkwithServer's progress line for the request body text (shown up
// to its first zero byte) and send_len, with the caller's source file name
// and line number.
void log_request(const char* file, int line, const char* text, int send_len);

// The final status code of the last response an exchange received (see
// net_send), 0 before any. Any thread may read it at any time.
int push_last_status();

// 1 when the first n bytes of g_buffer are one whole response, no more and
// no less, else 0.
int check_complete(unsigned int n);
// Copies the body of the n-byte response in g_buffer into out when it fits
// in ubuflen bytes, logs it and clears g_buffer. The body is the one
// push_frame finds when it frames g_buffer[0, n) whole, else the bytes after
// the first CR LF CR LF. Returns the body length, PUSH_ERR_BUFFER_SMALL, or
// PUSH_ERR_NO_HEADER_END (g_buffer left as it is).
//
// The log lines of the request (log_request) and of the response body show
// the bodies when the build sets STA_LOG_PUSH_BODIES to 1, and only their
// lengths when it sets 0.
int process_packet(int n, char* out, unsigned int ubuflen);

#endif  // STA_NET_TCP_H
