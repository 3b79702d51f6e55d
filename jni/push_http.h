// The push client's HTTP: the request it writes and the framing of the
// response it reads, shared by its two transports (plain TCP in net_tcp,
// TLS through the Java platform, over the natives of JniPushHttp).
//
// Pure: every function here takes bytes and gives a verdict or writes into
// the caller's memory. No I/O, no global state, no allocation; any thread
// may call any function at any time.
#ifndef STA_PUSH_HTTP_H
#define STA_PUSH_HTTP_H

#include <stddef.h>
#include <stdint.h>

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
// Nothing was sent, and the connection carries no further exchange: an
// earlier exchange on it ended without a whole response (see net_send), or
// the server had closed or reset it, or had sent bytes outside an exchange,
// before this exchange began. Open again; sending the same request on the
// new connection is safe.
constexpr int PUSH_ERR_REOPEN = -100012;
// The server answered with a final status outside 2xx (push_last_status
// gives it): nothing was copied into out. The connection stays usable when
// the response was framed whole and did not say it closes.
constexpr int PUSH_ERR_HTTP_STATUS = -100013;
// The TLS handshake failed: the server's certificate is not trusted, does
// not name the host, has expired, or no protocol version or cipher suite is
// shared. Nothing was sent; sending again meets the same certificate.
constexpr int PUSH_ERR_TLS = -100014;
// A response that cannot be framed (see push_frame: no valid status line, a
// Content-Length missing, repeated or no decimal number, a transfer coding
// other than chunked, a broken chunk) is reported like a failed receive: no
// usable response arrived.
constexpr int PUSH_ERR_FRAMING = PUSH_ERR_RECV;

// The most bytes of a response the client holds: a longer one gives
// PUSH_ERR_BUFFER_SMALL.
constexpr unsigned PUSH_BUFFER_SIZE = 4096;
// Room for the longest request head push_request_head or
// push_tls_request_head writes: a 10-digit length and a host name of up to
// PUSH_HOST_MAX characters (the longest a DNS name can be), twice.
constexpr size_t PUSH_HOST_MAX = 253;
constexpr size_t PUSH_REQUEST_HEAD_MAX = 640;
// A connection whose last response said Keep-Alive: timeout=N carries no
// exchange once it has been idle for N seconds less this margin (or for
// half of N, when N is 1 or 0), so that no request goes out while the
// server is closing it.
constexpr unsigned PUSH_KEEP_ALIVE_MARGIN_MS = 1000;

// ---------------------------------------------------------------------------
// Request

// Writes the plaintext request's head for a body of len bytes at out, which
// has room for PUSH_REQUEST_HEAD_MAX bytes, and returns its length: the
// request line "POST http://STA_PUSH_HOST:1863/ HTTP/1.1", a Host field with
// the request line's authority, the Content-Length field and the blank
// line. Nothing else is written.
size_t push_request_head(unsigned int len, char* out);

// The head of a request over TLS to host[0, n) on port, for a body of len
// bytes, at out (room for PUSH_REQUEST_HEAD_MAX bytes): "POST https://A/
// HTTP/1.1", "Host: A", the Content-Length field and the blank line, where
// A is the host, followed by ":port" unless the port is 443. Returns its
// length, or 0 (nothing written) when the host is empty, longer than
// PUSH_HOST_MAX or holds a character other than a letter, a digit, '-', '.'
// or '_': a host name or a dotted address, never text that could end a line.
size_t push_tls_request_head(const char* host, size_t n, unsigned short port, unsigned int len, char* out);

// ---------------------------------------------------------------------------
// Response

// What the framing learned of a response. The fields of the header block
// are set once that block is in, whatever the result; body_at, body_len and
// length once the response is whole.
struct PushResponse {
    int status = 0;         // the final status code (100 to 599), 0 until read
    size_t body_at = 0;     // offset of the body: of its first chunk, when chunked
    size_t body_len = 0;    // the body's length, decoded when chunked
    size_t length = 0;      // the whole response's length
    bool chunked = false;   // Transfer-Encoding: chunked
    bool close = false;     // the server closes the connection after it
    int keep_alive_s = -1;  // N of Keep-Alive: timeout=N, else -1
};

// Frames one response held in data[0, n) as RFC 9112 frames a response to a
// POST; only the first PUSH_BUFFER_SIZE bytes are ever looked at, and
// nothing past n is read. The whole response, interim responses and chunk
// framing included, must lie within those bytes.
//
// A header block ends at the first CR LF CR LF. Its first line is the
// status line: "HTTP/1." and one digit, a space, three digits from 100 to
// 599, then the line's end or a space and any text. A block whose status is
// 1xx (except 101) is an interim response and is skipped; the next block is
// read in its place. In the final block's lines after the status line, a
// field is its name in any case, directly followed by a colon:
//   Content-Length     decimal digits with optional spaces or tabs around;
//                      the body is that many bytes after the block.
//   Transfer-Encoding  exactly "chunked" (any case, spaces or tabs around):
//                      the body is chunks (see PushChunkReader); body_len
//                      counts the data bytes.
//   Connection         a comma-separated list: "close" in any of these
//                      fields sets close; a response of HTTP/1.0 sets it
//                      unless "keep-alive" is in one of them.
//   Keep-Alive         a "timeout=N" parameter sets keep_alive_s.
// A 204 or 304 response has no body whatever its fields say. The response
// is its header blocks and its body; bytes after it are not part of it.
//
// Returns the response's total length once data holds all of it; 0 while
// more bytes may still complete it; or
//   PUSH_ERR_NO_HEADER_END  no CR LF CR LF in PUSH_BUFFER_SIZE bytes,
//   PUSH_ERR_FRAMING        no valid status line (101 included), a
//                           Content-Length missing (with no chunked coding),
//                           repeated, not digits or more than 64 bits hold;
//                           a Transfer-Encoding other than chunked, repeated,
//                           beside a Content-Length or in HTTP/1.0; a chunk
//                           that breaks the chunk syntax,
//   PUSH_ERR_BUFFER_SMALL   the response does not end within
//                           PUSH_BUFFER_SIZE bytes (a Content-Length or a
//                           chunk size says so, or no chunk ends by then).
// *out, when not null, receives what was learned, whatever the result.
int push_frame(const char* data, size_t n, PushResponse* out);

// Reads a chunked body as its bytes come, from its first chunk-size line to
// the empty line that ends its trailer section: chunks of a hexadecimal
// size (at most 64 bits), optional spaces or tabs and extensions after a
// semicolon, CR LF, the data, CR LF; the chunk of size 0; trailer lines,
// each ended by CR LF; an empty line. A line feed must follow every
// carriage return, and a carriage return precede every line feed. This is
// the one reading of the chunk grammar: the framer, the body's copy and the
// dropping of a chunked body too large for the buffer all use it.
class PushChunkReader {
public:
    enum Step { kMore, kEnd, kBad };
    // Goes on with p[0, n). *used is the count of those bytes read: all n
    // while kMore, else up to and including the body's last byte (kEnd) or
    // the byte that broke the syntax (kBad). When out is not null, the
    // chunks' data is copied to *out, which moves past it. Once kEnd or kBad
    // was returned, it is returned again and nothing more is read.
    Step Read(const char* p, size_t n, size_t* used, char** out);
    Step step() const { return state_ == kDone ? kEnd : state_ == kFailed ? kBad : kMore; }
    // How many bytes, at most cap, may come next with none past the end.
    size_t Wants(size_t cap) const;
    // The fewest bytes still to come before the body can end: the rest of
    // the current chunk's data and its CR LF (at most UINT64_MAX), else 1
    // (0 once ended).
    uint64_t Needs() const;
    // The data bytes read so far.
    uint64_t data_len() const { return data_len_; }

private:
    enum State { kSize, kSizeWs, kExt, kSizeLf, kData, kDataCr, kDataLf, kLine, kInLine, kLineLf, kEndLf, kDone, kFailed };
    bool Next(char c);

    State state_ = kSize;
    uint64_t size_ = 0;  // of the chunk whose size line is being read
    bool digits_ = false;
    uint64_t left_ = 0;  // data bytes of the current chunk still to come
    uint64_t data_len_ = 0;
};

// push_frame for a response that arrives in pieces: each call of Feed is
// given the same data with more bytes (n never smaller than before) and
// goes on where the last one stopped, so framing a response costs time
// linear in its length however it is cut. Feed returns what push_frame
// returns for the same bytes, and once it has returned a response's length
// or an error it returns that again.
class CPushFramer {
public:
    int Feed(const char* data, size_t n);
    // What was learned so far (see PushResponse).
    const PushResponse& response() const { return response_; }
    // The response's announced length (header blocks and body, at most
    // UINT64_MAX) once its Content-Length was read, else 0: a chunked
    // response announces none.
    uint64_t announced() const { return total_; }
    // A chunked response's reader, after every byte Feed was given that
    // follows the final header block: where the rest of a body too large
    // for the buffer goes on.
    const PushChunkReader& chunks() const { return chunks_; }

private:
    int ReadBlock(const char* data, size_t end);
    int ReadChunks(const char* data, size_t n);

    size_t start_ = 0;     // where the block being looked for begins
    size_t searched_ = 0;  // no CR LF CR LF begins between start_ and this offset
    size_t head_ = 0;      // offset just past the final header block, once its end was found
    uint64_t total_ = 0;
    size_t chunks_read_ = 0;  // chunked: offset up to which chunks_ has read
    PushChunkReader chunks_;
    PushResponse response_;
    int result_ = 0;       // a decided result, returned again
};

// Copies the body of a response that push_frame framed whole in data (the
// chunks' data, in order, when it is chunked) to out, which has room for
// response.body_len bytes.
void push_copy_body(const char* data, const PushResponse& response, char* out);

// What an exchange whose response framed as r (push_frame's result) gives
// its caller: r, or PUSH_ERR_HTTP_STATUS once a final status outside 2xx
// was read (a 3xx included: the client follows no redirect).
int push_verdict(const PushResponse& response, int r);

// How long, in milliseconds, a connection may stay idle after a response
// that said Keep-Alive: timeout=seconds: the server's limit less
// PUSH_KEEP_ALIVE_MARGIN_MS from 2 seconds on, half of it below (so 500 for
// 1, 0 for 0 or less). Longer than 30 days counts as 30 days.
unsigned push_keep_alive_ms(int seconds);

#endif  // STA_PUSH_HTTP_H
