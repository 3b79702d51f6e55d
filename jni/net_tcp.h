// The push client: one TCP connection to a push server, opened from a
// dotted IPv4 address or a host name through a cached address list, and one
// HTTP POST exchange per call of net_send.
#ifndef STA_NET_TCP_H
#define STA_NET_TCP_H

#include <netinet/in.h>
#include <time.h>

#include <string>
#include <vector>

#include "iosreport.h"  // STA_EXPORT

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
STA_EXPORT int net_open(const char* host, int len, unsigned short port, int timeout);
STA_EXPORT int net_send(const char* body, unsigned int len, char* out, int outlen);
STA_EXPORT int net_close();
STA_EXPORT int get_line(const char* text, int len, int& next, int& eol);
}

int is_ipaddr(const char* text);
int domain_resolve(const char* name);
std::string build_req_msg(const std::string& prefix, unsigned int len, const char* body);
int check_complete(unsigned int n);
int process_packet(int n, char* out, unsigned int ubuflen);

#endif  // STA_NET_TCP_H
