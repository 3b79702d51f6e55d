// The push client: one TCP connection to a push server, opened from a
// dotted IPv4 address or a host name through a cached address list, and one
// HTTP POST exchange per call of net_send.
#ifndef STA_NET_TCP_H
#define STA_NET_TCP_H

#include <netinet/in.h>
#include <stddef.h>
#include <time.h>

#include <string>
#include <vector>

#include "sta_export.h"

// Push result codes: 0 and above are success (or a byte count).
constexpr int PUSH_NO_CONNECTION = -1;
constexpr int PUSH_ERR_NO_MEMORY = -100000;
constexpr int PUSH_ERR_PARAM = -100001;
constexpr int PUSH_ERR_RESOLVE = -100002;
constexpr int PUSH_ERR_PEER_CLOSED = -100003;
constexpr int PUSH_ERR_SEND = -100004;
constexpr int PUSH_ERR_SEND_SHORT = -100005;
constexpr int PUSH_ERR_RECV = -100006;
constexpr int PUSH_ERR_CONNECT = -100008;
constexpr int PUSH_ERR_BUFFER_SMALL = -100009;
constexpr int PUSH_ERR_SOCKET = -100010;
constexpr int PUSH_ERR_NO_HEADER_END = -100011;
// A response whose Content-Length is missing, repeated or no decimal number
// is reported like a failed receive: no usable response arrived.
constexpr int PUSH_ERR_FRAMING = PUSH_ERR_RECV;

// The tag of every log line of the push client and its natives.
constexpr char PUSH_LOG_TAG[] = "net_tcp";

constexpr unsigned PUSH_BUFFER_SIZE = 4096;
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
// up to a zero byte) on port. timeout counts milliseconds and bounds each
// connect attempt, send and receive; 0 or less waits without limit. An open
// connection is closed first. Returns 0, or PUSH_ERR_PARAM, PUSH_ERR_RESOLVE,
// PUSH_ERR_SOCKET, PUSH_ERR_CONNECT.
STA_EXPORT int net_open(const char* host, int len, unsigned short port, int timeout);
// Sends the len bytes at body as one POST request on g_fd and copies the
// response body into out (outlen bytes at most). Returns the body length or
// a push result code.
STA_EXPORT int net_send(const char* body, unsigned int len, char* out, int outlen);
// Closes g_fd; returns the close's result (0 or -1). g_fd is -1 afterwards.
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
// prefix followed by the whole request: request line, Content-Length line,
// blank line, then exactly len bytes of body (zero bytes included).
std::string build_req_msg(const std::string& prefix, unsigned int len, const char* body);

// Frames one response held in data[0, n); only the first PUSH_BUFFER_SIZE
// bytes are ever looked at, and nothing past n is read.
//
// The header block ends at the first CR LF CR LF. Its lines after the status
// line are searched for one field named Content-Length (any case), followed
// directly by a colon, optional spaces or tabs, one or more decimal digits
// and optional spaces or tabs up to the line's end. The response is the
// header block and that many body bytes; bytes after it are not part of it.
//
// Returns the response's total length once data holds all of it, setting
// *body_at and *body_len; 0 while more bytes may still complete it; or
//   PUSH_ERR_NO_HEADER_END  no CR LF CR LF in PUSH_BUFFER_SIZE bytes,
//   PUSH_ERR_FRAMING        Content-Length missing, repeated, not digits, or
//                           more than 64 bits can hold,
//   PUSH_ERR_BUFFER_SMALL   header block and body exceed PUSH_BUFFER_SIZE.
int push_frame(const char* data, size_t n, size_t* body_at, size_t* body_len);

// 1 when the first n bytes of g_buffer are one whole response, no more and
// no less, else 0.
int check_complete(unsigned int n);
// Copies the body of the n-byte response in g_buffer into out when it fits
// in ubuflen bytes, logs it and clears g_buffer. Returns the body length,
// PUSH_ERR_BUFFER_SMALL, or PUSH_ERR_NO_HEADER_END (g_buffer left as it is).
int process_packet(int n, char* out, unsigned int ubuflen);

#endif  // STA_NET_TCP_H
