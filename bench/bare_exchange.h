// A push exchange made without the library: the limit that net_send is
// measured against, in the C++ bench and, called as a native, in the Java
// bench. The request is the one the library builds for the body; it is
// sent on a kept-alive connection to a loopback HTTP server that echoes
// the body, and the response is read with one recv. As the limit it also
// does what an exchange must do beside those bytes: the non-blocking
// receive before the send that looks for bytes answering no request (none are
// waiting here), and the exchange's two log lines, with the same texts and
// values.
#ifndef STA_BENCH_BARE_EXCHANGE_H
#define STA_BENCH_BARE_EXCHANGE_H

#include <cstdint>
#include <string>

#include "net_tcp.h"

namespace bench {

class BareClient {
public:
    // Connects to the server on 127.0.0.1:port; connected() tells whether
    // it did. The body is copied.
    BareClient(uint16_t port, const char* body, unsigned len);
    ~BareClient();
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    unsigned body_size() const { return body_len_; }

    // One exchange: as the limit (limit true), or only the send and the
    // recv. Returns null when the whole response came back, else what failed.
    const char* Run(bool limit);

private:
    unsigned body_len_;
    std::string request_;
    std::string response_;
    int fd_;
    char in_[PUSH_BUFFER_SIZE];
};

}  // namespace bench

#endif  // STA_BENCH_BARE_EXCHANGE_H
