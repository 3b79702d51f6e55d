// A program linked against the shared library that reads its exported
// g_fd directly, as a program built with the library's header does: after
// a successful net_open it must see the descriptor the library opened, the
// one connected to the listener here. Where the program holds its own copy
// of g_fd (a copy relocation), that holds only when the library writes that
// copy too, that is when its data is one object for both. Prints what
// failed.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "net_tcp.h"
#include "net_util.h"

int main() {
    std::string err;
    const int listener = tools::TcpListen("127.0.0.1", 0, &err);
    if (listener < 0) {
        fprintf(stderr, "no listener: %s\n", err.c_str());
        return 2;
    }
    const uint16_t port = tools::LocalPort(listener);
    int failures = 0;
    if (g_fd != -1) {
        fprintf(stderr, "g_fd is %d before any open, not -1\n", g_fd);
        failures++;
    }
    const int rc = net_open("127.0.0.1", 9, port, 5000);
    if (rc != 0) {
        fprintf(stderr, "net_open returned %d\n", rc);
        return 1;
    }
    const std::string want = "127.0.0.1:" + std::to_string(port);
    const std::string peer = g_fd < 0 ? "" : tools::AddressText(tools::PeerAddress(g_fd));
    if (peer != want) {
        fprintf(stderr, "after the open this program reads g_fd %d (peer '%s'), not the library's connection to %s\n",
                g_fd, peer.c_str(), want.c_str());
        failures++;
    }
    net_close();
    if (g_fd != -1) {
        fprintf(stderr, "g_fd is %d after net_close, not -1\n", g_fd);
        failures++;
    }
    close(listener);
    if (failures == 0) printf("this program's g_fd is the library's: %s\n", want.c_str());
    return failures == 0 ? 0 : 1;
}
