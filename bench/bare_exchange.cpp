/*
 * Makes the request and the response expected for it once, at construction, so that Run only moves
 * bytes and logs. Run takes a response as whole by its length alone, without comparing its text.
 * The socket and the buffer in_ serve every exchange in turn.
 */
#include "bare_exchange.h"

#include <android/log.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback.h"
#include "net_util.h"

namespace bench {

namespace {
constexpr int kTimeoutMs = 2000;
}  // namespace

BareClient::BareClient(uint16_t port, const char* body, unsigned len)
    : body_len_(len),
      request_(build_req_msg("", len, body)),
      response_("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(len) + "\r\n\r\n" + std::string(body, len)),
      fd_(tools::ConnectLoopback(port)) {
    if (fd_ >= 0) SetTimeouts(fd_, kTimeoutMs);
}

BareClient::~BareClient() {
    if (fd_ >= 0) close(fd_);
}

const char* BareClient::Run(bool limit) {
    // With nothing waiting this recv fails at once, which is the good case; a connection the
    // server has closed gives 0 and ends here too.
    if (limit && recv(fd_, in_, sizeof in_, MSG_DONTWAIT) >= 0) return "bytes were waiting before the request";
    if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size()) ||
        recv(fd_, in_, sizeof in_, 0) != static_cast<ssize_t>(response_.size()))
        return "send or recv failed";
    if (!limit) return nullptr;
    // The body is the response's tail: for 5 bytes the header takes 38 of 43, so it starts at in_
    // + 38.
    const char* body = in_ + response_.size() - body_len_;
    __android_log_print(ANDROID_LOG_INFO, PUSH_LOG_TAG, "[%s][%d] process_packet, ubuflen=%d\n", "net_tcp.cpp", 346,
                        static_cast<int>(sizeof in_));
    __android_log_print(ANDROID_LOG_INFO, PUSH_LOG_TAG, "[%s][%d] process_packet, spack=\n%.*s\n", "net_tcp.cpp", 350,
                        static_cast<int>(body_len_), body);
    return nullptr;
}

}  // namespace bench
