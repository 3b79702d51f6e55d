// Framing of push responses (push_frame, push_verdict, check_complete), the
// request heads (build_req_msg, push_tls_request_head) and get_line, on
// byte strings in memory. Every complete response is also cut at each
// length short of its end: no prefix of a response may count as complete. Each input is handed over at the end of
// readable memory (AtPageEnd), so a read past it stops the test.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "edge_bytes.h"
#include "net_tcp.h"
#include "push_http.h"

namespace {

using namespace std::string_literals;

// 17 bytes, a length that the size sums below build on.
const std::string kStatus = "HTTP/1.1 200 OK\r\n";

// Each field in headers must bring its own CR LF; only the blank line that ends the header block
// is added here. Nothing checks that a Content-Length matches body, which lets the cases announce
// too much or too little.
std::string Response(const std::string& headers, const std::string& body) {
    return kStatus + headers + "\r\n" + body;
}

// Chunk sizes go on the wire as bare hexadecimal, so there is no 0x: 4037 becomes fc5.
std::string Hex(size_t n) {
    char text[32];
    snprintf(text, sizeof text, "%zx", n);
    return text;
}

std::string Repeat(const std::string& s, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; i++) out += s;
    return out;
}

// Ends with the blank line, so a caller appends the body straight after it, as in OkHead(1) + "x".
std::string OkHead(size_t length) { return kStatus + "Content-Length: " + std::to_string(length) + "\r\n\r\n"; }

// A positive result is the number of bytes up to the end of the response, 0 asks for more bytes,
// and a PUSH_ERR_ code refuses the input. With out left null just that result is wanted.
int Frame(const std::string& data, PushResponse* out = nullptr) {
    return push_frame(AtPageEnd(data), data.size(), out);
}

// The body of a response framed whole, as the exchange copies it out.
std::string Body(const std::string& data, const PushResponse& r) {
    // body_len is the decoded length, without chunk size lines, so the string must have its full
    // size before the copy writes into it.
    std::string body(r.body_len, '\0');
    // r was filled from the pointer AtPageEnd gave, yet is applied to data.data() here. That works
    // as long as r holds offsets and not addresses, and data is the same bytes that were framed.
    push_copy_body(data.data(), r, &body[0]);
    return body;
}

// One response that must be framed whole. body is the decoded content, status is that of the final
// response and not of an interim one before it, and keep_alive_s is -1 where no timeout was given.
struct Complete {
    const char* name;
    std::string data;
    std::string body;
    size_t extra;  // bytes after the response
    int status;
    // True when the connection cannot be used again: a close in any Connection field, or HTTP/1.0
    // without keep-alive.
    bool close;
    int keep_alive_s;
};

// Frames each case whole, compares all that was learned from it, then frames each shorter cut of
// it and expects 0. A cut that gave a positive result would make an exchange stop reading too
// early; one that gave an error would make it drop a good response.
TEST(PushFrame, CompleteResponsesAndEveryPrefix) {
    const std::string full(PUSH_BUFFER_SIZE - (kStatus.size() + 24), 'b');  // 4096 in all
    const std::string chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 12 is the framing around the data: three size digits, CR LF, the CR LF after the data, and
    // the 5 bytes of the last chunk and empty trailer. The head takes 47, so the chunk holds 4096
    // - 47 - 12 = 4037 bytes, fc5 in hexadecimal, which is indeed three digits.
    const std::string full_chunk(PUSH_BUFFER_SIZE - chunks.size() - 12, 'c');  // 4096 in all
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    // Some rows rest on precedence. A 204 has no body even when it announces 7 bytes, so the 4
    // bytes of NEXT count as extra. A close is not undone by a later keep-alive. Interim heads
    // belong to the framed length, while the status reported is the one after them. In the CR LF
    // data row the 4 bytes after the size line are content, although they look like a blank line.
    const Complete cases[] = {
        {"plain", Response("Content-Length: 5\r\n", "hello"), "hello", 0, 200, false, -1},
        {"empty body", Response("Content-Length: 0\r\n", ""), "", 0, 200, false, -1},
        {"lower case, no space", Response("content-length:5\r\n", "hello"), "hello", 0, 200, false, -1},
        {"mixed case, tabs", Response("CoNtEnT-LeNgTh:\t 3 \t\r\n", "abc"), "abc", 0, 200, false, -1},
        {"among other fields", Response("Server: x\r\nContent-Length: 2\r\nX-Length: 9\r\n", "ok"), "ok", 0, 200,
         false, -1},
        {"leading zeros", Response("Content-Length: 007\r\n", "seven!!"), "seven!!", 0, 200, false, -1},
        {"zero bytes in the body", Response("Content-Length: 4\r\n", "a\0\0b"s), "a\0\0b"s, 0, 200, false, -1},
        {"CR LF CR LF in the body", Response("Content-Length: 6\r\n", "\r\n\r\nxy"), "\r\n\r\nxy", 0, 200, false,
         -1},
        {"extra bytes after", Response("Content-Length: 2\r\n", "okEXTRA"), "ok", 5, 200, false, -1},
        {"exactly 4096 bytes", Response("Content-Length: 4055\r\n", full), full, 0, 200, false, -1},
        {"no reason phrase", "HTTP/1.1 201\r\nContent-Length: 1\r\n\r\nx", "x", 0, 201, false, -1},
        {"an error status is framed too", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", "no!", 0, 404,
         false, -1},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\nNEXT", "", 4, 204, false, -1},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", "", 0, 304, false, -1},
        {"Connection: close", Response("Connection: keep-alive, Close\r\nContent-Length: 1\r\n", "x"), "x", 0, 200,
         true, -1},
        {"Connection: close in a second field", Response("Connection: x\r\nConnection: close\r\nContent-Length: 1\r\n", "x"),
         "x", 0, 200, true, -1},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", "x", 0, 200, true, -1},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", "x", 0,
         200, false, -1},
        {"Keep-Alive timeout", Response("Keep-Alive: max=100, timeout = 5\r\nContent-Length: 1\r\n", "x"), "x", 0,
         200, false, 5},
        {"Keep-Alive without a timeout", Response("Keep-Alive: max=100\r\nContent-Length: 1\r\n", "x"), "x", 0, 200,
         false, -1},
        {"199 is interim too", "HTTP/1.1 199 Misc\r\n\r\n" + OkHead(1) + "x", "x", 0, 200, false, -1},
        {"close, then keep-alive in a later field",
         Response("Connection: close\r\nConnection: keep-alive\r\nContent-Length: 1\r\n", "x"), "x", 0, 200, true, -1},
        {"interim responses first", cont + "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + OkHead(1) + "x", "x", 0,
         200, false, -1},
        {"chunked", chunks + "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", "hello!", 0, 200, false, -1},
        {"chunked, any case, hex sizes", "HTTP/1.1 200 OK\r\ntransfer-encoding:  CHUNKED \r\n\r\n"
         "a\r\n0123456789\r\nA;x=1\r\n0123456789\r\n0\r\n\r\n", "01234567890123456789", 0, 200, false, -1},
        {"chunked, extensions, trailer", chunks + "3 ;name=\"v\"\r\nabc\r\n000\r\nX-Sum: 1\r\nY: 2\r\n\r\nEXTRA",
         "abc", 5, 200, false, -1},
        {"chunked, CR LF in the data", chunks + "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n", 0, 200, false, -1},
        {"chunked, empty", chunks + "0\r\n\r\n", "", 0, 200, false, -1},
        {"chunked, exactly 4096 bytes", chunks + Hex(full_chunk.size()) + "\r\n" + full_chunk + "\r\n0\r\n\r\n", full_chunk, 0, 200,
         false, -1},
        {"chunked after an interim response", cont + chunks + "2\r\nok\r\n0\r\n\r\n", "ok", 0, 200, false, -1},
    };
    // The two cases at the limit prove something only if they fill the buffer to the last byte. A
    // changed header text would shift the sums above, and these checks stop the test before it
    // passes on a smaller response.
    ASSERT_EQ(PUSH_BUFFER_SIZE, Response("Content-Length: 4055\r\n", full).size());
    ASSERT_EQ(PUSH_BUFFER_SIZE, (chunks + Hex(full_chunk.size()) + "\r\n" + full_chunk + "\r\n0\r\n\r\n").size());
    for (const Complete& c : cases) {
        SCOPED_TRACE(c.name);
        // The result must count up to the end of the response and leave the extra bytes out: for
        // the 204 followed by NEXT, the data size less 4.
        const size_t total = c.data.size() - c.extra;
        PushResponse r;
        // Fatal on a mismatch, since Body and the checks below read an r that is meaningful only
        // after a whole framing.
        ASSERT_EQ(static_cast<int>(total), Frame(c.data, &r));
        EXPECT_EQ(c.body, Body(c.data, r));
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.close, r.close);
        EXPECT_EQ(c.keep_alive_s, r.keep_alive_s);
        // Starts at no bytes at all and stops one short of the end. It is fatal too, so that one
        // broken case does not report thousands of prefixes.
        for (size_t n = 0; n < total; n++) ASSERT_EQ(0, Frame(c.data.substr(0, n))) << "prefix of " << n;
    }
}

// One input that must be refused, with the exact code. The code matters: PUSH_ERR_FRAMING means
// the bytes break the rules, PUSH_ERR_BUFFER_SMALL that they may be valid but cannot fit.
struct Failing {
    const char* name;
    std::string data;
    int want;
    int status;  // what the framing learned of it
};

// A refusal comes as soon as the bytes seen decide it, so many inputs here stop right after the
// header block or a size line. The status is checked as well, because push_verdict can put an HTTP
// status ahead of another error.
TEST(PushFrame, FramingErrorsOnceTheHeaderBlockIsIn) {
    const std::string chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The last rows sit on the limits. 18446744073709551616 is 2 to the power of 64 and is
    // malformed, while one less is a valid number that is merely too large. A body of 4056 makes
    // 17 + 24 + 4056 = 4097 bytes, one too many. 700 chunks of 6 bytes make 4200, more than the
    // 4049 left after the head. In the last row 4093 + 4 puts the end of the blank line at byte
    // 4097. Status 0 stands where no status line was accepted, even after a good 100.
    const Failing cases[] = {
        {"no Content-Length", Response("Server: x\r\n", "hello"), PUSH_ERR_FRAMING, 200},
        {"only in the body", Response("Server: x\r\n", "Content-Length: 1\r\n"), PUSH_ERR_FRAMING, 200},
        {"in the status line", "HTTP/1.1 200 Content-Length: 1\r\n\r\nx", PUSH_ERR_FRAMING, 200},
        {"space before the colon", Response("Content-Length : 5\r\n", "hello"), PUSH_ERR_FRAMING, 200},
        {"name inside another", Response("X-Content-Length: 5\r\n", "hello"), PUSH_ERR_FRAMING, 200},
        {"empty value", Response("Content-Length: \r\n", ""), PUSH_ERR_FRAMING, 200},
        {"negative", Response("Content-Length: -1\r\n", ""), PUSH_ERR_FRAMING, 200},
        {"plus sign", Response("Content-Length: +1\r\n", "x"), PUSH_ERR_FRAMING, 200},
        {"not digits", Response("Content-Length: abc\r\n", ""), PUSH_ERR_FRAMING, 200},
        {"digits then text", Response("Content-Length: 12a\r\n", ""), PUSH_ERR_FRAMING, 200},
        {"two numbers", Response("Content-Length: 1 2\r\n", "x"), PUSH_ERR_FRAMING, 200},
        {"hexadecimal", Response("Content-Length: 0x1\r\n", "x"), PUSH_ERR_FRAMING, 200},
        {"zero byte in the value", Response("Content-Length: 1\0\r\n"s, "x"), PUSH_ERR_FRAMING, 200},
        {"repeated", Response("Content-Length: 1\r\nContent-Length: 1\r\n", "x"), PUSH_ERR_FRAMING, 200},
        {"beyond 64 bits", Response("Content-Length: 18446744073709551616\r\n", ""), PUSH_ERR_FRAMING, 200},
        {"an error status without a length", "HTTP/1.1 503 Busy\r\n\r\n", PUSH_ERR_FRAMING, 503},
        {"no status line", "Content-Length: 1\r\n\r\nx", PUSH_ERR_FRAMING, 0},
        {"not HTTP/1", "HTTP/2 200 OK\r\nContent-Length: 1\r\n\r\nx", PUSH_ERR_FRAMING, 0},
        {"lower-case protocol", "http/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", PUSH_ERR_FRAMING, 0},
        {"two-digit status", "HTTP/1.1 20 OK\r\nContent-Length: 1\r\n\r\nx", PUSH_ERR_FRAMING, 0},
        {"status 600", "HTTP/1.1 600 X\r\nContent-Length: 1\r\n\r\nx", PUSH_ERR_FRAMING, 0},
        {"no space after the status", "HTTP/1.1 200OK\r\nContent-Length: 1\r\n\r\nx", PUSH_ERR_FRAMING, 0},
        {"an interim response's bad successor", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1\r\n\r\n", PUSH_ERR_FRAMING, 0},
        {"101 Switching Protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", PUSH_ERR_FRAMING, 101},
        {"Transfer-Encoding gzip", Response("Transfer-Encoding: gzip\r\n", ""), PUSH_ERR_FRAMING, 200},
        {"gzip, chunked", Response("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), PUSH_ERR_FRAMING, 200},
        {"chunked twice", Response("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
         PUSH_ERR_FRAMING, 200},
        {"chunked and a length", Response("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"),
         PUSH_ERR_FRAMING, 200},
        {"chunked in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", PUSH_ERR_FRAMING,
         200},
        {"chunk size not hexadecimal", chunks + "g\r\n", PUSH_ERR_FRAMING, 200},
        {"chunk size missing", chunks + ";x\r\n", PUSH_ERR_FRAMING, 200},
        {"text after the chunk size", chunks + "5 x\r\nhello\r\n", PUSH_ERR_FRAMING, 200},
        {"chunk size beyond 64 bits", chunks + "10000000000000000\r\n", PUSH_ERR_FRAMING, 200},
        {"a line feed alone", chunks + "5\nhello\r\n", PUSH_ERR_FRAMING, 200},
        {"no CR LF after the data", chunks + "2\r\nokX\r\n0\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"no line feed after the data's CR", chunks + "2\r\nok\rX0\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"a line feed alone after the data", chunks + "2\r\nok\n0\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"CR CR after the data", chunks + "2\r\nok\r\r\n0\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"no line feed after the size line's CR", chunks + "2\rXok\r\n0\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"a line feed alone in an extension", chunks + "2;a\nb\r\nok\r\n0\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"no line feed ending the trailer", chunks + "0\r\n\rX", PUSH_ERR_FRAMING, 200},
        {"a line feed alone ending the trailer", chunks + "0\r\n\n", PUSH_ERR_FRAMING, 200},
        {"bytes after the last chunk's size", chunks + "0x\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"two other bytes in the place of the CR LF", chunks + "2\r\nokXY0\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"a carriage return alone in the trailer", chunks + "0\r\nX: 1\rY\r\n\r\n", PUSH_ERR_FRAMING, 200},
        {"body beyond the buffer", Response("Content-Length: 5000\r\n", ""), PUSH_ERR_BUFFER_SMALL, 200},
        {"largest 64-bit value", Response("Content-Length: 18446744073709551615\r\n", ""), PUSH_ERR_BUFFER_SMALL, 200},
        {"4097 bytes", Response("Content-Length: 4056\r\n", ""), PUSH_ERR_BUFFER_SMALL, 200},
        {"a chunk beyond the buffer", chunks + "1000\r\n", PUSH_ERR_BUFFER_SMALL, 200},
        {"a chunk of the largest size", chunks + "ffffffffffffffff\r\n", PUSH_ERR_BUFFER_SMALL, 200},
        {"chunks beyond the buffer", chunks + Repeat("1\r\nx\r\n", 700), PUSH_ERR_BUFFER_SMALL, 200},
        {"no blank line in 4096 bytes", std::string(PUSH_BUFFER_SIZE, 'h'), PUSH_ERR_NO_HEADER_END, 0},
        {"blank line just past 4096 bytes", std::string(PUSH_BUFFER_SIZE - 3, 'h') + "\r\n\r\n",
         PUSH_ERR_NO_HEADER_END, 0},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.name);
        PushResponse r;
        // Not fatal, so a wrong code still shows which status was learned.
        EXPECT_EQ(c.want, Frame(c.data, &r));
        EXPECT_EQ(c.status, r.status);
    }
}

// What an exchange hands back for a response by its final status: a body
// only for 2xx; an interim status never stands as the final one.
TEST(PushFrame, OnlyA2xxStatusIsAnAnswer) {
    // 7 stands for any positive framed length, which must come back unchanged. Status 0, where
    // none was read, leaves the result as it is.
    const struct {
        int status;
        int want;
    } cases[] = {
        {200, 7}, {201, 7}, {204, 7}, {299, 7}, {300, PUSH_ERR_HTTP_STATUS}, {302, PUSH_ERR_HTTP_STATUS},
        {304, PUSH_ERR_HTTP_STATUS}, {399, PUSH_ERR_HTTP_STATUS}, {400, PUSH_ERR_HTTP_STATUS},
        {503, PUSH_ERR_HTTP_STATUS}, {199, PUSH_ERR_HTTP_STATUS}, {0, 7},
    };
    // The second check passes in an error instead of a length. With 0 or a 2xx the receive error
    // stays; with any other status, such as 503, PUSH_ERR_HTTP_STATUS replaces it, as the server's
    // answer says more than the broken read.
    for (const auto& c : cases) {
        PushResponse r;
        r.status = c.status;
        EXPECT_EQ(c.want, push_verdict(r, 7)) << c.status;
        EXPECT_EQ(c.status == 0 ? PUSH_ERR_RECV : c.want == 7 ? PUSH_ERR_RECV : PUSH_ERR_HTTP_STATUS,
                  push_verdict(r, PUSH_ERR_RECV))
            << c.status;
    }
}

// The idle limit after Keep-Alive: timeout=N: a margin of a second from 2
// seconds on, half of N below.
TEST(PushFrame, KeepAliveLimitKeepsAMargin) {
    // At 2 seconds both rules agree on 1000 ms. Zero and negative values give 0. The top is 30
    // days, 2592000000 ms less the margin: that fits 32 unsigned bits but not signed ones, hence
    // the 30u, and INT32_MAX seconds is held to the same value.
    const struct {
        int seconds;
        unsigned ms;
    } cases[] = {
        {-3, 0}, {0, 0}, {1, 500}, {2, 1000}, {3, 2000}, {5, 4000}, {60, 59000}, {3600, 3599000},
        {30 * 24 * 3600, 30u * 24 * 3600 * 1000 - 1000}, {INT32_MAX, 30u * 24 * 3600 * 1000 - 1000},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ms, push_keep_alive_ms(c.seconds)) << c.seconds;
}

// The counterpart of the framing errors: 0 is right as long as some continuation could still
// complete the input. Bare line feeds in the header block fall here, since the block has just not
// ended, whereas a bare line feed in a chunk's size line is refused at once.
TEST(PushFrame, WaitsWhileMoreBytesMayComplete) {
    const std::string cases[] = {
        "",
        kStatus + "Content-Length: 5\r\n",     // header block not ended
        kStatus + "Content-Length: 5\n\n",     // bare line feeds end nothing
        std::string(PUSH_BUFFER_SIZE - 1, 'h'),  // still room for the blank line
        Response("Content-Length: 5\r\n", "hell"),
        "HTTP/1.1 100 Continue\r\n\r\n",                                   // only an interim response
        Response("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n"),  // trailer not ended
        Response("Transfer-Encoding: chunked\r\n", "5\r\nhello\r"),          // chunk's CR LF cut
        Response("Transfer-Encoding: chunked\r\n", "5;ext\r"),                // size line cut
    };
    for (const std::string& c : cases) EXPECT_EQ(0, Frame(c)) << c;
}

TEST(PushFrame, LooksAtTheFirst4096BytesOnly) {
    // A blank line beyond the buffer does not count, however many bytes the
    // caller claims.
    const std::string data = std::string(PUSH_BUFFER_SIZE, 'h') + "\r\n\r\n";
    // 4100 bytes are handed over with a blank line at their end, yet the result is the one for
    // 4096 bytes without any.
    EXPECT_EQ(PUSH_ERR_NO_HEADER_END, Frame(data));
    // Without data the claimed length of 10 must not be read; the answer is to wait.
    EXPECT_EQ(0, push_frame(nullptr, 10, nullptr));
}

// A framer fed the bytes one more at a time goes on where it stopped and
// gives, at every length, what framing that prefix whole gives.
TEST(PushFrame, FramerFedByteByByteAgreesWithEveryPrefix) {
    const std::string full(PUSH_BUFFER_SIZE - (kStatus.size() + 24), 'b');
    // The samples cover each way a feed can go: completion with bytes following, refusal,
    // overflow, interim heads and chunks. The one with stray carriage returns comes close to CR LF
    // CR LF several times, which tests a search that resumes in the middle of such a sequence.
    const std::string samples[] = {
        Response("Content-Length: 5\r\n", "hello"),
        Response("Server: x\r\ncontent-length:\t2 \r\n", "okEXTRA\r\n\r\n"),
        Response("Content-Length: 6\r\n", "\r\n\r\nxy"),
        Response("Content-Length: 4055\r\n", full),
        Response("X: \r\r\n\r\r\nContent-Length: 0\r\n", ""),
        Response("Server: x\r\n", "hello"),
        Response("Content-Length: 5000\r\n", std::string(100, 'x')),
        std::string(PUSH_BUFFER_SIZE + 10, 'h'),
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + Response("Content-Length: 2\r\n", "ok"),
        Response("Transfer-Encoding: chunked\r\n", "5;a=b\r\nhello\r\n2\r\n\r\n\r\n0\r\nT: 1\r\n\r\nEXTRA"),
        Response("Transfer-Encoding: chunked\r\n", Repeat("2\r\nab\r\n", 700)),
        Response("Transfer-Encoding: chunked\r\n", "3\r\nabcX\r\n"),
    };
    for (const std::string& data : samples) {
        SCOPED_TRACE(data.substr(0, 40));
        // One framer lives through all lengths of a sample, as its kept state is what is under
        // test; a new sample needs a new one.
        CPushFramer framer;
        // Runs to the full size, beyond the end or the refusal, so a settled result must also stay
        // the same when more bytes arrive. Each Feed gets the start of the data and the total so
        // far, not just the new byte.
        for (size_t n = 0; n <= data.size(); n++) {
            PushResponse whole;
            const int framed = push_frame(data.data(), n, &whole);
            ASSERT_EQ(framed, framer.Feed(data.data(), n)) << "at " << n;
            const PushResponse& fed = framer.response();
            EXPECT_EQ(whole.status, fed.status);
            // Body position and length are compared only for a whole response; before that the two
            // may differ.
            if (framed > 0) {
                EXPECT_EQ(whole.body_at, fed.body_at);
                EXPECT_EQ(whole.body_len, fed.body_len);
                EXPECT_EQ(whole.chunked, fed.chunked);
            }
        }
    }
}

// announced() is the size of the whole response, head included, so a caller can tell how much room
// a refused one would have needed.
TEST(PushFrame, FramerKnowsTheAnnouncedLength) {
    const std::string head = Response("Content-Length: 100000\r\n", "");
    CPushFramer framer;
    // One byte short, the final line feed is missing and the length field does not count yet, so
    // announced() is still 0.
    EXPECT_EQ(0, framer.Feed(head.data(), head.size() - 1));
    EXPECT_EQ(0u, framer.announced());
    EXPECT_EQ(PUSH_ERR_BUFFER_SMALL, framer.Feed(head.data(), head.size()));
    EXPECT_EQ(head.size() + 100000, framer.announced());
    const std::string huge = Response("Content-Length: 18446744073709551615\r\n", "");
    // Head size plus the largest 64-bit number would wrap round to a small one; the sum must stop
    // at UINT64_MAX instead.
    CPushFramer saturated;
    EXPECT_EQ(PUSH_ERR_BUFFER_SMALL, saturated.Feed(huge.data(), huge.size()));
    EXPECT_EQ(UINT64_MAX, saturated.announced());
    // A chunked response's end is known only at its last chunk.
    const std::string chunked = Response("Transfer-Encoding: chunked\r\n", "2000\r\n");
    // The chunk of hexadecimal 2000, 8192 bytes, is refused for its size, but what may follow it
    // is unknown, so 0 is announced.
    CPushFramer unknown;
    EXPECT_EQ(PUSH_ERR_BUFFER_SMALL, unknown.Feed(chunked.data(), chunked.size()));
    EXPECT_EQ(0u, unknown.announced());
}

// check_complete takes a length alone and looks at g_buffer, which all tests in the program share.
// One byte fewer is incomplete, and four more take in MORE, so both give 0.
TEST(PushFrame, CheckCompleteWantsExactlyOneResponse) {
    const std::string r = Response("Content-Length: 5\r\n", "hello");
    memcpy(g_buffer, r.data(), r.size());
    memcpy(g_buffer + r.size(), "MORE", 4);
    EXPECT_EQ(1, check_complete(static_cast<unsigned>(r.size())));
    EXPECT_EQ(0, check_complete(static_cast<unsigned>(r.size() - 1)));
    EXPECT_EQ(0, check_complete(static_cast<unsigned>(r.size() + 4)));
    EXPECT_EQ(0, check_complete(0));
    // Leaves no response behind for a later test that uses the same buffer.
    memset(g_buffer, 0, PUSH_BUFFER_SIZE);
}

TEST(PushRequest, ExactBytesWithZeroBytesInTheBody) {
    // The s suffix keeps all 4 bytes; as a plain literal the string would end at its first zero
    // byte.
    const std::string body = "\0a\0b"s;
    const std::string head = "POST http://" STA_PUSH_HOST ":1863/ HTTP/1.1\r\nHost: " STA_PUSH_HOST ":1863\r\n";
    EXPECT_EQ("pre:" + head + "Content-Length: 4\r\n\r\n" + body, build_req_msg("pre:", 4, body.data()));
    // With a null body the head still announces the length given, here the largest unsigned value,
    // and nothing follows the blank line.
    EXPECT_EQ(head + "Content-Length: 4294967295\r\n\r\n", build_req_msg("", 4294967295u, nullptr));
}

TEST(PushRequest, HeadWrittenInPlaceIsTheBuiltOne) {
    // The lengths straddle a change in the number of digits, 9 to 10, and end with the ten digits
    // of the largest value.
    for (unsigned len : {0u, 1u, 9u, 10u, 125u, 4294967295u}) {
        // One byte more than the limit, filled with a marker, so that a write past the room shows.
        char head[PUSH_REQUEST_HEAD_MAX + 1];
        memset(head, '#', sizeof head);
        const size_t n = push_request_head(len, head);
        EXPECT_EQ(build_req_msg("", len, nullptr), std::string(head, n)) << len;
        // All bytes after the n written must still be markers, which also means that no
        // terminating zero is added; a caller has to use n.
        EXPECT_EQ(std::string(sizeof head - n, '#'), std::string(head + n, sizeof head - n)) << "nothing past it";
    }
}

TEST(PushRequest, TlsHeadNamesTheHostAndPort) {
    // Port 443 is the default for https and is left out of both the target and the Host field; any
    // other port is appended. The last row joins the longest host, a five-digit port and a
    // ten-digit length, the largest head there can be, which must fit PUSH_REQUEST_HEAD_MAX.
    const struct {
        std::string host;
        unsigned short port;
        std::string authority;
    } cases[] = {
        {"push.example.com", 443, "push.example.com"},
        {"push.example.com", 8443, "push.example.com:8443"},
        {"127.0.0.1", 1, "127.0.0.1:1"},
        {"a_b-C.d", 65535, "a_b-C.d:65535"},
        {std::string(PUSH_HOST_MAX, 'h'), 65535, std::string(PUSH_HOST_MAX, 'h') + ":65535"},
    };
    for (const auto& c : cases) {
        char head[PUSH_REQUEST_HEAD_MAX + 1];
        memset(head, '#', sizeof head);
        // The host is passed with its size and ends where readable memory ends, so it must not be
        // read as a zero-terminated string.
        const size_t n = push_tls_request_head(AtPageEnd(c.host), c.host.size(), c.port, 4294967295u, head);
        EXPECT_EQ("POST https://" + c.authority + "/ HTTP/1.1\r\nHost: " + c.authority +
                      "\r\nContent-Length: 4294967295\r\n\r\n",
                  std::string(head, n));
        EXPECT_EQ('#', head[PUSH_REQUEST_HEAD_MAX]) << "nothing past its room";
    }
}

// The host goes into the request as it is, so a CR LF inside it would add a header field, and a
// slash, colon or @ would change what the target means. Refusal is a length of 0 with the buffer
// untouched, so the whole host has to be checked before the first byte is written.
TEST(PushRequest, TlsHeadRefusesAHostThatIsNoName) {
    // The second entry is one byte over the limit; exactly PUSH_HOST_MAX is accepted in the test
    // above.
    const std::string bad[] = {"", std::string(PUSH_HOST_MAX + 1, 'h'), "a b", "a\r\nX: 1", "a/b", "a:1",
                               "a@b", "[::1]", "a\0b"s, "caf\xc3\xa9"};
    for (const std::string& host : bad) {
        char head[PUSH_REQUEST_HEAD_MAX];
        memset(head, '#', sizeof head);
        EXPECT_EQ(0u, push_tls_request_head(AtPageEnd(host), host.size(), 443, 1, head)) << host;
        EXPECT_EQ(std::string(sizeof head, '#'), std::string(head, sizeof head)) << "nothing written";
    }
    // A null host is refused whatever size is claimed, before the null output is used.
    EXPECT_EQ(0u, push_tls_request_head(nullptr, 3, 443, 1, nullptr));
}

// next is the offset just after the line feed, and eol the number of bytes in the line ending, 2
// for CR LF and 1 for a bare line feed. The text is therefore next - eol long: for "ab\r\ncd\n"
// that is 4 - 2 = 2. In "\r\r\n" just the last carriage return belongs to the ending. Both are 0
// when no line feed lies within len, as for "ab\n" with a length of 2.
TEST(PushGetLine, FirstLineFeedWithinTheLength) {
    const struct {
        std::string text;
        int len;
        int next, eol;
    } cases[] = {
        {"ab\r\ncd\n", 7, 4, 2}, {"ab\ncd", 5, 3, 1}, {"\nx", 2, 1, 1},   {"\r\n", 2, 2, 2},
        {"abc", 3, 0, 0},        {"ab\n", 2, 0, 0},   {"\n", 0, 0, 0},    {"a\0\n"s, 3, 3, 1},
        {"\r\r\n", 3, 3, 2},
    };
    for (const auto& c : cases) {
        // -7 is no possible result, so the zeros expected for a missing line must have been
        // written by get_line.
        int next = -7, eol = -7;
        // The return value is 0 with or without a line, so next is what tells them apart. Just len
        // bytes are placed at the page end, which puts a line feed beyond len out of reach.
        EXPECT_EQ(0, get_line(AtPageEnd(c.text.data(), static_cast<size_t>(c.len)), c.len, next, eol));
        EXPECT_EQ(c.next, next) << c.text;
        EXPECT_EQ(c.eol, eol) << c.text;
    }
}

}  // namespace
