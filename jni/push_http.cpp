// The push client's request heads and response framing: pure functions over
// bytes (see push_http.h).
#include "push_http.h"

#include <string.h>

#ifndef STA_PUSH_HOST
#error "STA_PUSH_HOST (the host name of the push request line) is set by the build"
#endif

namespace {

// HTTP/1.1 servers answer a request without a Host field with 400: it
// names the request line's authority.
const char kRequestHead[] = "POST http://" STA_PUSH_HOST ":1863/ HTTP/1.1\r\nHost: " STA_PUSH_HOST ":1863\r\n";
const char kLengthField[] = "Content-Length: ";
constexpr size_t kNone = static_cast<size_t>(-1);

size_t find_text(const char* data, size_t from, size_t to, const char* pat) {
    const size_t m = strlen(pat);
    for (size_t i = from; i + m <= to; i++)
        if (memcmp(data + i, pat, m) == 0) return i;
    return kNone;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ows(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// p[0, n) equals the lower-case word in any case.
bool equals_word(const char* p, size_t n, const char* word) {
    if (strlen(word) != n) return false;
    for (size_t i = 0; i < n; i++)
        if (ascii_lower(p[i]) != word[i]) return false;
    return true;
}

// One line of a header block: [at, at + n).
struct Span {
    const char* at;
    size_t n;
};

// Span without the spaces and tabs around it.
Span trimmed(Span s) {
    while (s.n > 0 && is_ows(s.at[0])) s = {s.at + 1, s.n - 1};
    while (s.n > 0 && is_ows(s.at[s.n - 1])) s.n--;
    return s;
}

// The fields the framing reads.
enum class Field { kOther, kContentLength, kTransferEncoding, kConnection, kKeepAlive };

// Which field line is (its name in any case, directly followed by a colon)
// and its value.
Field field_of(Span line, Span* value) {
    static const char* const kNames[] = {"content-length", "transfer-encoding", "connection", "keep-alive"};
    const void* colon = memchr(line.at, ':', line.n);
    if (colon == nullptr) return Field::kOther;
    const size_t m = static_cast<size_t>(static_cast<const char*>(colon) - line.at);
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; i++) {
        if (!equals_word(line.at, m, kNames[i])) continue;
        *value = {line.at + m + 1, line.n - m - 1};
        return static_cast<Field>(i + 1);
    }
    return Field::kOther;
}

// Decimal digits, spaces or tabs around; false when more than 64 bits.
bool parse_decimal(Span s, uint64_t* value) {
    s = trimmed(s);
    if (s.n == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < s.n; i++) {
        if (!is_digit(s.at[i])) return false;
        const unsigned d = static_cast<unsigned>(s.at[i] - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// Whether the comma-separated list holds token (any case).
bool has_token(Span list, const char* token) {
    size_t from = 0;
    for (size_t i = 0; i <= list.n; i++) {
        if (i < list.n && list.at[i] != ',') continue;
        const Span item = trimmed({list.at + from, i - from});
        if (equals_word(item.at, item.n, token)) return true;
        from = i + 1;
    }
    return false;
}

// N of a "timeout=N" parameter in a Keep-Alive value, or -1.
int keep_alive_timeout(Span value) {
    size_t from = 0;
    for (size_t i = 0; i <= value.n; i++) {
        if (i < value.n && value.at[i] != ',') continue;
        const Span item = trimmed({value.at + from, i - from});
        from = i + 1;
        const size_t eq = find_text(item.at, 0, item.n, "=");
        if (eq == kNone) continue;
        const Span name = trimmed({item.at, eq});
        uint64_t n = 0;
        if (equals_word(name.at, name.n, "timeout") && parse_decimal({item.at + eq + 1, item.n - eq - 1}, &n))
            return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
    }
    return -1;
}

// "HTTP/1.x SP ddd [SP reason]": the minor version and the status code.
bool parse_status_line(Span line, int* minor, int* status) {
    const char kPrefix[] = "HTTP/1.";
    const size_t m = sizeof kPrefix - 1;
    if (line.n < m + 5 || memcmp(line.at, kPrefix, m) != 0) return false;
    const char* p = line.at + m;
    if (!is_digit(p[0]) || p[1] != ' ' || !is_digit(p[2]) || !is_digit(p[3]) || !is_digit(p[4])) return false;
    if (line.n > m + 5 && p[5] != ' ') return false;
    *minor = p[0] - '0';
    *status = (p[2] - '0') * 100 + (p[3] - '0') * 10 + (p[4] - '0');
    return *status >= 100 && *status <= 599;
}

bool is_interim(int status) { return status >= 100 && status <= 199 && status != 101; }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    const char l = ascii_lower(c);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// Writes text at p; returns the byte after it.
char* put(char* p, const char* text, size_t n) {
    memcpy(p, text, n);
    return p + n;
}

// Writes the decimal digits of v at p; returns the byte after them.
char* put_decimal(char* p, unsigned v) {
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

// Writes the Content-Length field for len and the blank line at p; returns
// the byte after them.
char* put_length(char* p, unsigned len) {
    p = put(p, kLengthField, sizeof kLengthField - 1);
    p = put_decimal(p, len);
    return put(p, "\r\n\r\n", 4);
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

// ---------------------------------------------------------------------------
// Request

size_t push_request_head(unsigned int len, char* out) {
    char* p = put(out, kRequestHead, sizeof kRequestHead - 1);
    return static_cast<size_t>(put_length(p, len) - out);
}

static_assert(sizeof kRequestHead - 1 + sizeof kLengthField - 1 + 10 + 4 <= PUSH_REQUEST_HEAD_MAX,
              "PUSH_REQUEST_HEAD_MAX holds the longest plaintext head");

size_t push_tls_request_head(const char* host, size_t n, unsigned short port, unsigned int len, char* out) {
    if (host == nullptr || n == 0 || n > PUSH_HOST_MAX) return 0;
    for (size_t i = 0; i < n; i++)
        if (!is_host_char(host[i])) return 0;
    char authority[PUSH_HOST_MAX + 6];  // ":65535"
    char* a = put(authority, host, n);
    if (port != 443) {
        *a++ = ':';
        a = put_decimal(a, port);
    }
    const size_t m = static_cast<size_t>(a - authority);
    char* p = put(out, "POST https://", 13);
    p = put(p, authority, m);
    p = put(p, "/ HTTP/1.1\r\nHost: ", 18);
    p = put(p, authority, m);
    p = put(p, "\r\n", 2);
    return static_cast<size_t>(put_length(p, len) - out);
}

static_assert(13 + 2 * (PUSH_HOST_MAX + 6) + 18 + 2 + sizeof kLengthField - 1 + 10 + 4 <= PUSH_REQUEST_HEAD_MAX,
              "PUSH_REQUEST_HEAD_MAX holds the longest TLS head");

// ---------------------------------------------------------------------------
// Chunked bodies

PushChunkReader::Step PushChunkReader::Read(const char* p, size_t n, size_t* used, char** out) {
    size_t i = 0;
    while (i < n && state_ != kDone && state_ != kFailed) {
        if (state_ == kData) {
            const size_t k = left_ < n - i ? static_cast<size_t>(left_) : n - i;
            if (out != nullptr) {
                memcpy(*out, p + i, k);
                *out += k;
            }
            left_ -= k;
            data_len_ += k;
            i += k;
            if (left_ == 0) state_ = kDataCr;
            continue;
        }
        if (!Next(p[i])) state_ = kFailed;
        i++;
    }
    *used = i;
    return step();
}

size_t PushChunkReader::Wants(size_t cap) const {
    if (state_ != kData) return 1;
    return left_ < cap ? static_cast<size_t>(left_) : cap;
}

uint64_t PushChunkReader::Needs() const {
    switch (state_) {
        case kData: return left_ > UINT64_MAX - 2 ? UINT64_MAX : left_ + 2;
        case kDataCr: return 2;
        case kDone: return 0;
        default: return 1;
    }
}

// One byte outside a chunk's data: false when it breaks the syntax.
bool PushChunkReader::Next(char c) {
    switch (state_) {
        case kSize:
            if (hex_value(c) >= 0 && size_ <= (UINT64_MAX >> 4)) {
                size_ = size_ * 16 + static_cast<unsigned>(hex_value(c));
                digits_ = true;
                return true;
            }
            state_ = kSizeWs;
            return digits_ && Next(c);
        case kSizeWs:
            if (c == ';') state_ = kExt;
            else if (c == '\r') state_ = kSizeLf;
            else return is_ows(c);
            return true;
        case kExt:
            if (c == '\r') state_ = kSizeLf;
            return c != '\n';
        case kSizeLf:
            left_ = size_;
            state_ = size_ == 0 ? kLine : kData;
            size_ = 0;
            digits_ = false;
            return c == '\n';
        case kDataCr:
            state_ = kDataLf;
            return c == '\r';
        case kDataLf:
            state_ = kSize;
            return c == '\n';
        case kLine:  // a trailer line, or the empty one that ends the body
            state_ = c == '\r' ? kEndLf : kInLine;
            return c != '\n';
        case kInLine:
            if (c == '\r') state_ = kLineLf;
            return c != '\n';
        case kLineLf:
            state_ = kLine;
            return c == '\n';
        case kEndLf:
            state_ = kDone;
            return c == '\n';
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Response

// Reads the final header block data[start_, end) (end: its CR LF CR LF).
// 0, or PUSH_ERR_FRAMING; an interim block leaves head_ 0.
int CPushFramer::ReadBlock(const char* data, size_t end) {
    const char* block = data + start_;
    const size_t len = end - start_;
    size_t eol = find_text(block, 0, len, "\r\n");
    if (eol == kNone) eol = len;
    int minor = 0, status = 0;
    if (!parse_status_line({block, eol}, &minor, &status)) return PUSH_ERR_FRAMING;
    if (is_interim(status)) return 0;
    response_.status = status;
    if (status == 101) return PUSH_ERR_FRAMING;  // a protocol switch nobody asked for
    bool keep_alive = false, has_length = false, has_coding = false;
    uint64_t length = 0;
    int result = 0;
    while (eol < len) {
        const size_t from = eol + 2;
        eol = find_text(block, from, len, "\r\n");
        if (eol == kNone) eol = len;
        const Span line = {block + from, eol - from};
        Span value;
        switch (field_of(line, &value)) {
            case Field::kContentLength:
                if (has_length || !parse_decimal(value, &length)) result = PUSH_ERR_FRAMING;
                has_length = true;
                break;
            case Field::kTransferEncoding:
                value = trimmed(value);
                if (has_coding || !equals_word(value.at, value.n, "chunked")) result = PUSH_ERR_FRAMING;
                has_coding = true;
                break;
            case Field::kConnection:
                response_.close = response_.close || has_token(value, "close");
                keep_alive = keep_alive || has_token(value, "keep-alive");
                break;
            case Field::kKeepAlive:
                response_.keep_alive_s = keep_alive_timeout(value);
                break;
            case Field::kOther:
                break;
        }
    }
    if (minor == 0 && !keep_alive) response_.close = true;
    head_ = end + 4;
    response_.body_at = head_;
    if (result != 0) return result;
    if (status == 204 || status == 304) {
        total_ = head_;
        return 0;
    }
    if (has_coding) {
        if (has_length || minor == 0) return PUSH_ERR_FRAMING;
        response_.chunked = true;
        chunks_read_ = head_;
        return 0;
    }
    if (!has_length) return PUSH_ERR_FRAMING;  // a body up to the close is not read
    total_ = length > UINT64_MAX - head_ ? UINT64_MAX : head_ + length;
    return total_ > PUSH_BUFFER_SIZE ? PUSH_ERR_BUFFER_SMALL : 0;
}

// Reads the chunks in data[chunks_read_, n): the response's length once the
// body has ended, else as push_frame says.
int CPushFramer::ReadChunks(const char* data, size_t n) {
    size_t used = 0;
    const PushChunkReader::Step step = chunks_.Read(data + chunks_read_, n - chunks_read_, &used, nullptr);
    chunks_read_ += used;
    response_.body_len = static_cast<size_t>(chunks_.data_len());
    if (step == PushChunkReader::kBad) return PUSH_ERR_FRAMING;
    if (step == PushChunkReader::kEnd) {
        response_.length = chunks_read_;
        return static_cast<int>(chunks_read_);
    }
    // The body cannot end within the buffer: a chunk's size says so, or the
    // buffer is full.
    return chunks_.Needs() > PUSH_BUFFER_SIZE - chunks_read_ ? PUSH_ERR_BUFFER_SMALL : 0;
}

int CPushFramer::Feed(const char* data, size_t n) {
    if (result_ != 0) return result_;
    if (data == nullptr) n = 0;
    if (n > PUSH_BUFFER_SIZE) n = PUSH_BUFFER_SIZE;
    while (head_ == 0) {
        const size_t h = find_text(data, searched_, n, "\r\n\r\n");
        if (h == kNone) {
            // A blank line may still begin in the last three bytes.
            if (n > searched_ + 3) searched_ = n - 3;
            if (n == PUSH_BUFFER_SIZE) result_ = PUSH_ERR_NO_HEADER_END;
            return result_;
        }
        result_ = ReadBlock(data, h);
        if (result_ != 0) return result_;
        if (head_ == 0) start_ = searched_ = h + 4;  // an interim response: the next block
    }
    if (response_.chunked) {
        result_ = ReadChunks(data, n);
    } else if (n >= total_) {
        response_.body_len = static_cast<size_t>(total_) - head_;
        response_.length = static_cast<size_t>(total_);
        result_ = static_cast<int>(total_);
    }
    return result_;
}

int push_frame(const char* data, size_t n, PushResponse* out) {
    CPushFramer framer;
    const int r = framer.Feed(data, n);
    if (out != nullptr) *out = framer.response();
    return r;
}

void push_copy_body(const char* data, const PushResponse& response, char* out) {
    if (!response.chunked) {
        if (response.body_len > 0) memcpy(out, data + response.body_at, response.body_len);
        return;
    }
    PushChunkReader chunks;
    size_t used = 0;
    chunks.Read(data + response.body_at, response.length - response.body_at, &used, &out);
}

int push_verdict(const PushResponse& response, int r) {
    if (response.status == 0) return r;  // no final header block came
    return response.status / 100 == 2 ? r : PUSH_ERR_HTTP_STATUS;
}

unsigned push_keep_alive_ms(int seconds) {
    constexpr int kLongest = 30 * 24 * 3600;  // in seconds: 30 days, whose milliseconds fit the count
    const unsigned s = static_cast<unsigned>(seconds < 0 ? 0 : seconds < kLongest ? seconds : kLongest);
    return s >= 2 ? s * 1000 - PUSH_KEEP_ALIVE_MARGIN_MS : s * 500;
}
