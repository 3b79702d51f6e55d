// Small socket helpers shared by the tools. Each does one thing; those that
// can fail return -1 (or false) and put the reason in *err.
#ifndef STA_TOOLS_NET_UTIL_H
#define STA_TOOLS_NET_UTIL_H

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

// Decimal 0..65535, nothing else.
bool ParsePort(const char* text, uint16_t* port);
// Decimal 0..max, nothing else.
bool ParseUnsigned(const char* text, unsigned long max, unsigned long* value);

// A listening TCP socket (address reuse on) and a bound UDP socket on a
// dotted IPv4 address. Port 0 lets the system choose; LocalAddress tells
// which.
int TcpListen(const char* dotted, uint16_t port, std::string* err);
int UdpBind(const char* dotted, uint16_t port, std::string* err);
// The address a socket is bound to, and its port alone.
sockaddr_in LocalAddress(int fd);
uint16_t LocalPort(int fd);

// "127.0.0.1:5555"
std::string AddressText(const sockaddr_in& addr);

// accept, retried after a signal. Fills *peer.
int Accept(int listener, sockaddr_in* peer);
// recv, retried after a signal: bytes read, 0 at the peer's end, -1.
ssize_t Recv(int fd, void* buf, size_t len);
// Sends all len bytes, finishing partial sends; never raises SIGPIPE.
bool SendAll(int fd, const void* buf, size_t len);

}  // namespace tools

#endif  // STA_TOOLS_NET_UTIL_H
