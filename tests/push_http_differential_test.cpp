// The push client's response framing (push_frame) against libhttp-parser,
// a widely used HTTP parser, on generated responses: header order and case,
// white space around the length, chunked bodies with extensions and
// trailers, body sizes up to past the buffer, bytes after the response, and
// the bytes handed over in random pieces.
//
// Whenever the client accepts a response, the parser must end the message
// at the same byte with the same body, and no shorter prefix may count as
// complete for the client. The cases where the two differ on purpose are
// listed in Documented below.
#include <gtest/gtest.h>

#include <http_parser.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "edge_bytes.h"
#include "net_tcp.h"

namespace {

struct Parsed {
    bool complete = false;  // one whole message was parsed
    size_t end = 0;         // bytes up to its end
    std::string body;
    http_errno error = HPE_OK;
    int status = 0;
};

int OnBody(http_parser* p, const char* at, size_t n) {
    static_cast<Parsed*>(p->data)->body.append(at, n);
    return 0;
}

int OnMessageComplete(http_parser* p) {
    static_cast<Parsed*>(p->data)->complete = true;
    static_cast<Parsed*>(p->data)->status = static_cast<int>(p->status_code);
    http_parser_pause(p, 1);  // stop right at the message's end
    return 0;
}

// Parses one response from data, handed over in pieces of the given sizes
// (the rest in one piece). No end of input is signalled, so a message that
// would end only with the connection is not complete.
Parsed Parse(const std::string& data, const std::vector<size_t>& pieces) {
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_body = OnBody;
    settings.on_message_complete = OnMessageComplete;
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    Parsed out;
    parser.data = &out;
    size_t at = 0;
    for (size_t i = 0; at < data.size() && !out.complete; i++) {
        size_t n = i < pieces.size() ? pieces[i] : data.size() - at;
        if (n > data.size() - at) n = data.size() - at;
        size_t used = http_parser_execute(&parser, &settings, data.data() + at, n);
        at += used;
        http_errno e = HTTP_PARSER_ERRNO(&parser);
        if (e != HPE_OK && e != HPE_PAUSED) {
            out.error = e;
            break;
        }
    }
    out.end = at;
    return out;
}

// The client frames each input (and each prefix) placed at the end of
// readable memory, so a read past it stops the test.
int Frame(const std::string& data, PushResponse* out = nullptr) {
    return push_frame(AtPageEnd(data), data.size(), out);
}

// Deterministic on every target: the engine is fully specified, and the
// draws use nothing but its raw output.
struct Random {
    std::mt19937 engine{20240501};
    size_t Below(size_t n) { return static_cast<size_t>(engine() % n); }
    bool OneIn(size_t n) { return Below(n) == 0; }
    template <size_t N>
    const char* Pick(const char* const (&list)[N]) { return list[Below(N)]; }
};

struct Generated {
    std::string data;
    size_t length;  // body length (decoded)
};

// body as chunks of random sizes, hexadecimal in either case, some with
// extensions, then the last chunk and maybe trailer lines.
std::string Chunked(Random& rnd, const std::string& body) {
    static const char* const kExtension[] = {"", "", ";a=1", " ;name=\"v\"", ";x"};
    std::string out;
    for (size_t at = 0; at < body.size();) {
        const size_t n = std::min(body.size() - at, 1 + rnd.Below(rnd.OneIn(2) ? 16 : 300));
        char size[32];
        snprintf(size, sizeof size, rnd.OneIn(2) ? "%zx" : "%zX", n);
        out += std::string(size) + rnd.Pick(kExtension) + "\r\n" + body.substr(at, n) + "\r\n";
        at += n;
    }
    out += std::string(rnd.OneIn(4) ? "000" : "0") + rnd.Pick(kExtension) + "\r\n";
    if (rnd.OneIn(3)) out += "X-Checksum: 1\r\n";
    return out + "\r\n";
}

Generated Generate(Random& rnd) {
    static const char* const kStatus[] = {"HTTP/1.1 200 OK", "HTTP/1.0 200 OK", "HTTP/1.1 201 Created",
                                          "HTTP/1.1 404 Not Found", "HTTP/1.1 500 Internal Server Error"};
    static const char* const kName[] = {"Content-Length", "content-length", "CONTENT-LENGTH", "Content-length",
                                        "cOnTeNt-LeNgTh"};
    static const char* const kBefore[] = {"", " ", "  ", "\t", " \t"};
    static const char* const kAfter[] = {"", " ", "   "};
    static const char* const kOther[] = {"Server: sta-test/1.0",
                                         "Date: Wed, 01 May 2024 12:00:00 GMT",
                                         "Content-Type: application/octet-stream",
                                         "Connection: keep-alive",
                                         "Connection: close",
                                         "Cache-Control: no-cache",
                                         "X-Note: Content-Length: 7",
                                         "X-Empty:"};
    static const char* const kCoding[] = {"Transfer-Encoding", "transfer-encoding", "TRANSFER-ENCODING"};
    static const size_t kEdgeLengths[] = {0, 1, 2, 3990, 4000, 4020, 4030, 4050, 4100, 5000};

    std::string head = std::string(rnd.Pick(kStatus)) + "\r\n";
    std::vector<std::string> lines;
    size_t others = rnd.Below(5);
    for (size_t i = 0; i < others; i++) lines.push_back(rnd.Pick(kOther));
    if (rnd.OneIn(4)) lines.push_back("X-Filler: " + std::string(rnd.Below(300), 'f'));
    size_t length = rnd.OneIn(5) ? kEdgeLengths[rnd.Below(10)] : rnd.Below(200);
    std::string digits = std::to_string(length);
    if (rnd.OneIn(8)) digits = std::string(rnd.Below(3) + 1, '0') + digits;  // leading zeros
    const bool chunked = head.compare(0, 8, "HTTP/1.1") == 0 && rnd.OneIn(3);
    std::string field = chunked ? std::string(rnd.Pick(kCoding)) + ":" + rnd.Pick(kBefore) + "chunked"
                                : std::string(rnd.Pick(kName)) + ":" + rnd.Pick(kBefore) + digits + rnd.Pick(kAfter);
    lines.insert(lines.begin() + static_cast<long>(rnd.Below(lines.size() + 1)), field);
    for (const std::string& l : lines) head += l + "\r\n";
    head += "\r\n";

    std::string body(length, '\0');
    for (char& c : body) c = static_cast<char>(rnd.Below(256));
    if (length >= 20 && rnd.OneIn(3)) body.replace(rnd.Below(length - 19), 19, "\r\n\r\nContent-Length:");
    if (chunked) body = Chunked(rnd, body);
    std::string after;
    if (rnd.OneIn(3)) after = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
    return {head + body + after, length};
}

std::vector<size_t> Pieces(Random& rnd) {
    std::vector<size_t> pieces(rnd.Below(6));
    for (size_t& p : pieces) p = 1 + rnd.Below(rnd.OneIn(2) ? 8 : 400);
    return pieces;
}

TEST(PushHttpDifferential, AcceptedResponsesEndWhereTheParserEndsThem) {
    Random rnd;
    size_t accepted = 0, tooLarge = 0, chunked = 0;
    for (int i = 0; i < 3000; i++) {
        const Generated g = Generate(rnd);
        const std::vector<size_t> pieces = Pieces(rnd);
        const Parsed parsed = Parse(g.data, pieces);
        PushResponse response;
        const int framed = Frame(g.data, &response);
        SCOPED_TRACE("case " + std::to_string(i) + ":\n" + g.data.substr(0, 300));

        // Every generated response is valid HTTP with a Content-Length.
        ASSERT_EQ(HPE_OK, parsed.error) << http_errno_name(parsed.error);
        ASSERT_TRUE(parsed.complete);

        if (framed > 0) {
            accepted++;
            EXPECT_EQ(parsed.end, static_cast<size_t>(framed));
            std::string body(response.body_len, '\0');
            push_copy_body(g.data.data(), response, &body[0]);
            EXPECT_EQ(parsed.body, body);
            EXPECT_EQ(g.length, response.body_len);
            EXPECT_EQ(parsed.status, response.status);
            if (response.chunked) chunked++;
            // No shorter prefix is complete, whatever the pieces.
            for (size_t n = 0; n < static_cast<size_t>(framed); n++)
                ASSERT_EQ(0, push_frame(AtPageEnd(g.data.data(), n), n, nullptr)) << "prefix " << n;
        } else {
            // The one reason to refuse a valid response: it does not fit
            // the 4096-byte buffer.
            tooLarge++;
            EXPECT_EQ(PUSH_ERR_BUFFER_SMALL, framed);
            EXPECT_GT(parsed.end, PUSH_BUFFER_SIZE);
        }
    }
    // The generator reaches both outcomes.
    EXPECT_GT(accepted, 2000u);
    EXPECT_GT(chunked, 500u);
    EXPECT_GT(tooLarge, 20u);
}

// Responses the client frames other than the parser does, by choice: the
// client refuses a Transfer-Encoding beside a Content-Length (a sign of
// response splitting), takes optional white space after the digits as HTTP
// defines it, and never reads a body to the connection's end.
TEST(PushHttpDifferential, Documented) {
    struct Case {
        const char* why;
        std::string data;
        int framed;  // push_frame's result; kWhole: the whole data
    };
    constexpr int kWhole = 0;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const Case cases[] = {
        {"a Transfer-Encoding beside a Content-Length is refused",
         ok + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n", PUSH_ERR_FRAMING},
        {"a tab after the digits is optional white space", ok + "Content-Length: 3\t\r\n\r\nabc", kWhole},
        {"a response without Content-Length is refused, not read to the close",
         ok + "Connection: close\r\n\r\nabc", PUSH_ERR_FRAMING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.framed == kWhole ? static_cast<int>(c.data.size()) : c.framed, Frame(c.data));
        // The parser refuses the first two and waits for the connection's
        // end in the third.
        EXPECT_FALSE(Parse(c.data, {}).complete);
    }
}

}  // namespace
