// Small socket helpers of the tools (sta-dump, sta-pushd), shared with the
// tests' loopback peers and the benchmarks' peers. They are kept apart from
// the library's own helpers (jni/sock_util) on purpose: the programs that
// check the library's sockets share none of its socket code, and the tools
// build without the library.
//
// Error rule: the set-up helpers that take an err argument (BindIpv4,
// TcpListen, UdpBind) return -1 and put a readable reason in *err; every
// other helper that can fail returns -1 (or false) and leaves the reason in
// errno, as the system call it wraps does. Every descriptor made here is
// close-on-exec, and every call a signal can interrupt is made again.
#ifndef STA_TOOLS_NET_UTIL_H
#define STA_TOOLS_NET_UTIL_H

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct mmsghdr;   // <sys/socket.h> with _GNU_SOURCE

namespace tools {

constexpr int LISTEN_BACKLOG = 16;

// Decimal 0..65535, nothing else.
bool ParsePort(const char* text, uint16_t* port);
// Decimal 0..max, nothing else.
bool ParseUnsigned(const char* text, unsigned long max, unsigned long* value);

// The address 127.0.0.1:port.
sockaddr_in LoopbackAddress(uint16_t port);

// A socket of the type (SOCK_STREAM or SOCK_DGRAM) bound to a dotted IPv4
// address; a stream socket has address reuse on, so a tool started again
// finds its port free at once. Port 0 lets the system choose; LocalPort
// tells which.
int BindIpv4(int type, const char* dotted, uint16_t port, std::string* err);
// A bound stream socket that listens, and a bound UDP socket.
int TcpListen(const char* dotted, uint16_t port, std::string* err, int backlog = LISTEN_BACKLOG);
int UdpBind(const char* dotted, uint16_t port, std::string* err);
// A stream socket connected to 127.0.0.1:port (a blocking connect).
int ConnectLoopback(uint16_t port);

// The address a socket is bound to, and its port alone; the address of a
// connected socket's peer. All zero when the system cannot tell.
sockaddr_in LocalAddress(int fd);
uint16_t LocalPort(int fd);
sockaddr_in PeerAddress(int fd);

// "127.0.0.1:5555"
std::string AddressText(const sockaddr_in& addr);

// accept, close-on-exec. Fills *peer when it is not null.
int Accept(int listener, sockaddr_in* peer);
// recv: bytes read, 0 at the peer's end, -1.
ssize_t Recv(int fd, void* buf, size_t len);
// recvmmsg without waiting: the datagrams already there, up to n (each
// msgs[i].msg_len set), or -1 with EAGAIN when there is none.
int RecvWaiting(int fd, mmsghdr* msgs, unsigned n);
// Asks for a receive buffer of `bytes` (beyond the system's limit where
// the process may); the size the system then reports, or -1.
int SetReceiveBuffer(int fd, int bytes);
// Sends all len bytes, finishing partial sends; never raises SIGPIPE.
bool SendAll(int fd, const void* buf, size_t len);
inline bool SendAll(int fd, const std::string& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }
// True when fd is readable within ms milliseconds (-1: no limit); false
// when the time ran out or poll failed.
bool Readable(int fd, int ms);

// Closes a connected socket with a reset (SO_LINGER 0) instead of a FIN:
// its peer sees ECONNRESET, and this side leaves no TIME_WAIT behind.
void CloseWithReset(int fd);
// Ends the sending side of a connected socket (a FIN); receiving goes on.
void ShutdownSend(int fd);

// Milliseconds from now until the deadline, 0 once it has passed: the
// limit of the next wait of a loop bounded by one deadline.
int MillisLeft(std::chrono::steady_clock::time_point deadline);

}  // namespace tools

#endif  // STA_TOOLS_NET_UTIL_H
