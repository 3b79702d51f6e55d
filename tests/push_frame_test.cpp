// Framing of push responses (push_frame, check_complete), the request text
// (build_req_msg) and get_line, on byte strings in memory. Every complete
// response is also cut at each length short of its end: no prefix of a
// response may count as complete. Each input is handed over at the end of
// readable memory (AtPageEnd), so a read past it stops the test.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "edge_bytes.h"
#include "net_tcp.h"

namespace {

using namespace std::string_literals;

const std::string kStatus = "HTTP/1.1 200 OK\r\n";

std::string Response(const std::string& headers, const std::string& body) {
    return kStatus + headers + "\r\n" + body;
}

int Frame(const std::string& data, size_t* body_at = nullptr, size_t* body_len = nullptr) {
    return push_frame(AtPageEnd(data), data.size(), body_at, body_len);
}

struct Complete {
    const char* name;
    std::string data;
    std::string body;
    size_t extra;  // bytes after the response
};

TEST(PushFrame, CompleteResponsesAndEveryPrefix) {
    const std::string full(PUSH_BUFFER_SIZE - (kStatus.size() + 24), 'b');  // 4096 in all
    const Complete cases[] = {
        {"plain", Response("Content-Length: 5\r\n", "hello"), "hello", 0},
        {"empty body", Response("Content-Length: 0\r\n", ""), "", 0},
        {"lower case, no space", Response("content-length:5\r\n", "hello"), "hello", 0},
        {"mixed case, tabs", Response("CoNtEnT-LeNgTh:\t 3 \t\r\n", "abc"), "abc", 0},
        {"among other fields", Response("Server: x\r\nContent-Length: 2\r\nX-Length: 9\r\n", "ok"), "ok", 0},
        {"leading zeros", Response("Content-Length: 007\r\n", "seven!!"), "seven!!", 0},
        {"zero bytes in the body", Response("Content-Length: 4\r\n", "a\0\0b"s), "a\0\0b"s, 0},
        {"CR LF CR LF in the body", Response("Content-Length: 6\r\n", "\r\n\r\nxy"), "\r\n\r\nxy", 0},
        {"extra bytes after", Response("Content-Length: 2\r\n", "okEXTRA"), "ok", 5},
        {"exactly 4096 bytes", Response("Content-Length: 4055\r\n", full), full, 0},
    };
    ASSERT_EQ(PUSH_BUFFER_SIZE, Response("Content-Length: 4055\r\n", full).size());
    for (const Complete& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t total = c.data.size() - c.extra;
        size_t at = 0, len = 0;
        ASSERT_EQ(static_cast<int>(total), Frame(c.data, &at, &len));
        EXPECT_EQ(c.body, c.data.substr(at, len));
        EXPECT_EQ(total, at + len);
        for (size_t n = 0; n < total; n++) ASSERT_EQ(0, Frame(c.data.substr(0, n))) << "prefix of " << n;
    }
}

struct Failing {
    const char* name;
    std::string data;
    int want;
};

TEST(PushFrame, FramingErrorsOnceTheHeaderBlockIsIn) {
    const Failing cases[] = {
        {"no Content-Length", Response("Server: x\r\n", "hello"), PUSH_ERR_FRAMING},
        {"only in the body", Response("Server: x\r\n", "Content-Length: 1\r\n"), PUSH_ERR_FRAMING},
        {"in the status line", "HTTP/1.1 200 Content-Length: 1\r\n\r\nx", PUSH_ERR_FRAMING},
        {"space before the colon", Response("Content-Length : 5\r\n", "hello"), PUSH_ERR_FRAMING},
        {"name inside another", Response("X-Content-Length: 5\r\n", "hello"), PUSH_ERR_FRAMING},
        {"empty value", Response("Content-Length: \r\n", ""), PUSH_ERR_FRAMING},
        {"negative", Response("Content-Length: -1\r\n", ""), PUSH_ERR_FRAMING},
        {"plus sign", Response("Content-Length: +1\r\n", "x"), PUSH_ERR_FRAMING},
        {"not digits", Response("Content-Length: abc\r\n", ""), PUSH_ERR_FRAMING},
        {"digits then text", Response("Content-Length: 12a\r\n", ""), PUSH_ERR_FRAMING},
        {"two numbers", Response("Content-Length: 1 2\r\n", "x"), PUSH_ERR_FRAMING},
        {"hexadecimal", Response("Content-Length: 0x1\r\n", "x"), PUSH_ERR_FRAMING},
        {"zero byte in the value", Response("Content-Length: 1\0\r\n"s, "x"), PUSH_ERR_FRAMING},
        {"repeated", Response("Content-Length: 1\r\nContent-Length: 1\r\n", "x"), PUSH_ERR_FRAMING},
        {"beyond 64 bits", Response("Content-Length: 18446744073709551616\r\n", ""), PUSH_ERR_FRAMING},
        {"body beyond the buffer", Response("Content-Length: 5000\r\n", ""), PUSH_ERR_BUFFER_SMALL},
        {"largest 64-bit value", Response("Content-Length: 18446744073709551615\r\n", ""), PUSH_ERR_BUFFER_SMALL},
        {"4097 bytes", Response("Content-Length: 4056\r\n", ""), PUSH_ERR_BUFFER_SMALL},
        {"no blank line in 4096 bytes", std::string(PUSH_BUFFER_SIZE, 'h'), PUSH_ERR_NO_HEADER_END},
        {"blank line just past 4096 bytes", std::string(PUSH_BUFFER_SIZE - 3, 'h') + "\r\n\r\n", PUSH_ERR_NO_HEADER_END},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.name);
        size_t at = 99, len = 99;
        EXPECT_EQ(c.want, Frame(c.data, &at, &len));
        EXPECT_EQ(99u, at);
        EXPECT_EQ(99u, len);
    }
}

TEST(PushFrame, WaitsWhileMoreBytesMayComplete) {
    const std::string cases[] = {
        "",
        kStatus + "Content-Length: 5\r\n",     // header block not ended
        kStatus + "Content-Length: 5\n\n",     // bare line feeds end nothing
        std::string(PUSH_BUFFER_SIZE - 1, 'h'),  // still room for the blank line
        Response("Content-Length: 5\r\n", "hell"),
    };
    for (const std::string& c : cases) EXPECT_EQ(0, Frame(c)) << c;
}

TEST(PushFrame, LooksAtTheFirst4096BytesOnly) {
    // A blank line beyond the buffer does not count, however many bytes the
    // caller claims.
    const std::string data = std::string(PUSH_BUFFER_SIZE, 'h') + "\r\n\r\n";
    EXPECT_EQ(PUSH_ERR_NO_HEADER_END, Frame(data));
    EXPECT_EQ(0, push_frame(nullptr, 10, nullptr, nullptr));
}

// A framer fed the bytes one more at a time goes on where it stopped and
// gives, at every length, what framing that prefix whole gives.
TEST(PushFrame, FramerFedByteByByteAgreesWithEveryPrefix) {
    const std::string full(PUSH_BUFFER_SIZE - (kStatus.size() + 24), 'b');
    const std::string samples[] = {
        Response("Content-Length: 5\r\n", "hello"),
        Response("Server: x\r\ncontent-length:\t2 \r\n", "okEXTRA\r\n\r\n"),
        Response("Content-Length: 6\r\n", "\r\n\r\nxy"),
        Response("Content-Length: 4055\r\n", full),
        Response("X: \r\r\n\r\r\nContent-Length: 0\r\n", ""),
        Response("Server: x\r\n", "hello"),
        Response("Content-Length: 5000\r\n", std::string(100, 'x')),
        std::string(PUSH_BUFFER_SIZE + 10, 'h'),
    };
    for (const std::string& data : samples) {
        SCOPED_TRACE(data.substr(0, 40));
        CPushFramer framer;
        for (size_t n = 0; n <= data.size(); n++) {
            size_t at = 0, len = 0, whole_at = 0, whole_len = 0;
            const int whole = push_frame(data.data(), n, &whole_at, &whole_len);
            ASSERT_EQ(whole, framer.Feed(data.data(), n, &at, &len)) << "at " << n;
            if (whole > 0) {
                EXPECT_EQ(whole_at, at);
                EXPECT_EQ(whole_len, len);
            }
        }
    }
}

TEST(PushFrame, FramerKnowsTheAnnouncedLength) {
    const std::string head = Response("Content-Length: 100000\r\n", "");
    CPushFramer framer;
    EXPECT_EQ(0, framer.Feed(head.data(), head.size() - 1, nullptr, nullptr));
    EXPECT_EQ(0u, framer.announced());
    EXPECT_EQ(PUSH_ERR_BUFFER_SMALL, framer.Feed(head.data(), head.size(), nullptr, nullptr));
    EXPECT_EQ(head.size() + 100000, framer.announced());
    const std::string huge = Response("Content-Length: 18446744073709551615\r\n", "");
    CPushFramer saturated;
    EXPECT_EQ(PUSH_ERR_BUFFER_SMALL, saturated.Feed(huge.data(), huge.size(), nullptr, nullptr));
    EXPECT_EQ(UINT64_MAX, saturated.announced());
}

TEST(PushFrame, CheckCompleteWantsExactlyOneResponse) {
    const std::string r = Response("Content-Length: 5\r\n", "hello");
    memcpy(g_buffer, r.data(), r.size());
    memcpy(g_buffer + r.size(), "MORE", 4);
    EXPECT_EQ(1, check_complete(static_cast<unsigned>(r.size())));
    EXPECT_EQ(0, check_complete(static_cast<unsigned>(r.size() - 1)));
    EXPECT_EQ(0, check_complete(static_cast<unsigned>(r.size() + 4)));
    EXPECT_EQ(0, check_complete(0));
    memset(g_buffer, 0, PUSH_BUFFER_SIZE);
}

TEST(PushRequest, ExactBytesWithZeroBytesInTheBody) {
    const std::string body = "\0a\0b"s;
    const std::string want = "pre:POST http://" STA_PUSH_HOST ":1863/ HTTP/1.1\r\nContent-Length: 4\r\n\r\n"s + body;
    EXPECT_EQ(want, build_req_msg("pre:", 4, body.data()));
    EXPECT_EQ("POST http://" STA_PUSH_HOST ":1863/ HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\n",
              build_req_msg("", 4294967295u, nullptr));
}

TEST(PushRequest, HeadWrittenInPlaceIsTheBuiltOne) {
    for (unsigned len : {0u, 1u, 9u, 10u, 125u, 4294967295u}) {
        char head[PUSH_REQUEST_HEAD_MAX + 1];
        memset(head, '#', sizeof head);
        const size_t n = push_request_head(len, head);
        EXPECT_EQ(build_req_msg("", len, nullptr), std::string(head, n)) << len;
        EXPECT_EQ(std::string(sizeof head - n, '#'), std::string(head + n, sizeof head - n)) << "nothing past it";
    }
}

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
        int next = -7, eol = -7;
        EXPECT_EQ(0, get_line(AtPageEnd(c.text.data(), static_cast<size_t>(c.len)), c.len, next, eol));
        EXPECT_EQ(c.next, next) << c.text;
        EXPECT_EQ(c.eol, eol) << c.text;
    }
}

}  // namespace
