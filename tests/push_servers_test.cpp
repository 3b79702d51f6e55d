// The push client against the HTTP servers app makers run: nginx, Node's
// http module and Python's http.server in HTTP/1.1 and HTTP/1.0. Each is
// started here as a child process on loopback, with its own temporary
// configuration, one listening port per behaviour, and stopped at the end;
// a server that is not installed is skipped, visibly.
//
// For each: many exchanges on one connection, an error status, an idle
// connection that the server ends, Connection: close and (where the
// server can send it) a chunked body. Like PushClient, the tests open
// again and send once more only when the library says nothing was sent
// (PUSH_ERR_REOPEN).
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "net_tcp.h"
#include "push_server.h"

namespace {

const char kNginx[] = "/usr/sbin/nginx";
const char kRoutes[][8] = {"ok", "error", "idle", "close", "chunked"};

// A server process and its port for each behaviour (kRoutes). Empty
// ports: the server is not installed, or did not start (why).
struct Server {
    std::unique_ptr<ChildProcess> child;
    std::map<std::string, uint16_t> ports;
    std::string why;
    std::string dir;  // its temporary files, removed after it stopped

    ~Server() {
        child.reset();  // stops it
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

bool Installed(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// A script's servers announce "listening on 127.0.0.1:PORT NAME", one line
// each.
void StartScript(Server* s, const std::vector<std::string>& argv, size_t routes) {
    s->child.reset(new ChildProcess(argv));
    static const std::regex line(R"(listening on 127\.0\.0\.1:(\d+) (\w+)\n)");
    const bool up = s->child->WaitFor(
        [&] {
            const std::string& err = s->child->err();
            s->ports.clear();
            for (std::sregex_iterator m(err.begin(), err.end(), line), end; m != end; ++m)
                s->ports[(*m)[2]] = static_cast<uint16_t>(std::stoi((*m)[1]));
            return s->ports.size() == routes;
        },
        Millis(kWaitMs));
    if (!up) s->why = "did not start: " + s->child->err();
}

bool Accepts(uint16_t port) {
    const int fd = tools::ConnectLoopback(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// nginx in the foreground as one process, with its pid file, logs and
// temporary paths in a directory of its own. Its ports are picked free
// just before it starts; taken meanwhile, they are picked again.
void StartNginx(Server* s) {
    char dir[] = "/tmp/sta-nginx-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        s->why = "no temporary directory";
        return;
    }
    s->dir = dir;
    for (int attempt = 0; attempt < 3; attempt++) {
        std::map<std::string, uint16_t> ports;
        std::vector<int> held;
        for (const char* route : kRoutes) {
            held.push_back(ListenOn("127.0.0.1", 0));
            ports[route] = LocalPort(held.back());
        }
        for (int fd : held) close(fd);
        std::ofstream conf(s->dir + "/nginx.conf");
        if (geteuid() == 0) conf << "user root;\n";
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << s->dir << "/nginx.pid;\nerror_log " << s->dir << "/error.log;\n"
             << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  default_type text/plain;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << temp << "_temp_path " << s->dir << "/" << temp << ";\n";
        const auto server = [&](const char* route, const std::string& settings, const std::string& location) {
            conf << "  server {\n    listen 127.0.0.1:" << ports[route] << ";\n" << settings
                 << "    location / {\n" << location << "    }\n  }\n";
        };
        // nginx reads and drops the request body; the answer names its length.
        const std::string answer = "      return 200 \"pushed $content_length\";\n";
        server("ok", "", answer);
        server("error", "", "      if ($content_length = 5) { return 404; }\n" + answer);
        server("idle", "    keepalive_timeout 200ms;\n", answer);
        server("close", "    keepalive_requests 3;\n", answer);
        // Server-side includes make the length unknown: the body goes out in chunks.
        server("chunked", "    ssi on;\n    ssi_types *;\n",
               "      return 200 \"<!--# echo var=\\\"content_length\\\" -->-chunked\";\n");
        conf << "}\n";
        conf.close();
        s->child.reset(new ChildProcess(
            {kNginx, "-p", s->dir, "-c", s->dir + "/nginx.conf", "-e", s->dir + "/error.log"}));
        const bool up = s->child->WaitFor(
            [&] {
                for (const auto& p : ports)
                    if (!Accepts(p.second)) return false;
                return true;
            },
            Millis(kWaitMs));
        if (up) {
            s->ports = ports;
            return;
        }
        std::ifstream log(s->dir + "/error.log");
        s->why = "did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
        s->child.reset();
    }
}

// The server of a kind, started on first use and stopped at exit.
Server& Get(const std::string& kind) {
    static std::map<std::string, std::unique_ptr<Server>> servers;
    std::unique_ptr<Server>& s = servers[kind];
    if (s) return *s;
    s.reset(new Server);
    const std::string support = STA_TEST_SUPPORT_DIR;
    if (kind == "nginx") {
        if (!Installed(kNginx)) s->why = "not installed (Debian: nginx-light)";
        else StartNginx(s.get());
    } else if (kind == "node") {
        if (!Installed("node")) s->why = "not installed (Debian: nodejs)";
        else StartScript(s.get(), {"node", support + "/push_node_server.js"}, 5);
    } else {
        const std::string version = kind == "python-1.0" ? "1.0" : "1.1";
        if (!Installed("python3")) s->why = "not installed (Debian: python3)";
        else StartScript(s.get(), {"python3", support + "/push_python_server.py", version}, version == "1.0" ? 4 : 5);
    }
    return *s;
}

// What the server answers to body: nginx names the body's length, the
// others send the body back.
std::string Answer(const std::string& kind, const std::string& body) {
    return kind == "nginx" ? "pushed " + std::to_string(body.size()) : body;
}

std::string ChunkedAnswer(const std::string& kind, const std::string& body) {
    return (kind == "nginx" ? std::to_string(body.size()) : body) + "-chunked";
}

class PushRealServer : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        net_close();
        Server& s = Get(kind());
        if (s.ports.empty()) GTEST_SKIP() << kind() << " " << s.why;
        server_ = &s;
    }
    void TearDown() override { net_close(); }

    const std::string& kind() const { return GetParam(); }
    bool http10() const { return kind() == "python-1.0"; }

    void Open(const char* route) {
        port_ = server_->ports.at(route);
        ASSERT_EQ(0, net_open("127.0.0.1", 9, port_, kWaitMs));
    }

    // One exchange on the open connection; opens again and sends once more
    // when nothing was sent. The result; the body lands in *answer.
    int Exchange(const std::string& body, std::string* answer) {
        char out[PUSH_BUFFER_SIZE];
        int r = net_send(body.data(), static_cast<unsigned>(body.size()), out, sizeof out);
        if (r == PUSH_ERR_REOPEN) {
            reopens_++;
            if (net_open("127.0.0.1", 9, port_, kWaitMs) != 0) return PUSH_ERR_CONNECT;
            r = net_send(body.data(), static_cast<unsigned>(body.size()), out, sizeof out);
        }
        answer->assign(out, r > 0 ? static_cast<size_t>(r) : 0);
        return r;
    }

    // Waits for the server's end of the idle connection.
    bool ServerEnded() {
        pollfd p{g_fd, POLLIN | POLLRDHUP, 0};
        return poll(&p, 1, kWaitMs) == 1;
    }

    Server* server_ = nullptr;
    uint16_t port_ = 0;
    int reopens_ = 0;
};

TEST_P(PushRealServer, ManyExchangesAnsweredRight) {
    Open("ok");
    int right = 0;
    for (int i = 0; i < 100; i++) {
        const std::string body = "{\"poll\":" + std::to_string(i) + "}";
        std::string answer;
        const int r = Exchange(body, &answer);
        EXPECT_EQ(static_cast<int>(Answer(kind(), body).size()), r) << "exchange " << i;
        if (answer == Answer(kind(), body)) right++;
    }
    EXPECT_EQ(100, right);
    EXPECT_EQ(200, push_last_status());
    // HTTP/1.0 without keep-alive: every response ends its connection.
    EXPECT_EQ(http10() ? 99 : 0, reopens_);
}

TEST_P(PushRealServer, AnErrorStatusIsNoAnswer) {
    Open("error");
    char out[PUSH_BUFFER_SIZE];
    memset(out, '#', sizeof out);
    EXPECT_EQ(PUSH_ERR_HTTP_STATUS, net_send("12345", 5, out, sizeof out));
    EXPECT_EQ(404, push_last_status());
    EXPECT_EQ(std::string(sizeof out, '#'), std::string(out, sizeof out)) << "nothing copied";
    // nginx and Node keep the connection; Python's error answer closes it.
    std::string answer;
    EXPECT_EQ(static_cast<int>(Answer(kind(), "next").size()), Exchange("next", &answer));
    EXPECT_EQ(Answer(kind(), "next"), answer);
    EXPECT_EQ(200, push_last_status());
    EXPECT_EQ(kind().compare(0, 6, "python") == 0 ? 1 : 0, reopens_);
}

TEST_P(PushRealServer, AnIdleConnectionTheServerEndsIsOpenedAgain) {
    Open("idle");
    std::string answer;
    ASSERT_EQ(static_cast<int>(Answer(kind(), "ping").size()), Exchange("ping", &answer));
    if (kind() == "node") {
        // Node says Keep-Alive: timeout=1 and ends the connection after a
        // second: past half of it the client sends nothing more on it,
        // though the connection is still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the idle time itself
        pollfd p{g_fd, POLLIN | POLLRDHUP, 0};
        ASSERT_EQ(0, poll(&p, 1, 0)) << "Node ended the connection early";
    } else if (!http10()) {
        ASSERT_TRUE(ServerEnded());
    }
    char out[16];
    EXPECT_EQ(PUSH_ERR_REOPEN, net_send("pong", 4, out, sizeof out));
    ASSERT_EQ(0, net_open("127.0.0.1", 9, port_, kWaitMs));
    EXPECT_EQ(static_cast<int>(Answer(kind(), "pong").size()), Exchange("pong", &answer));
    EXPECT_EQ(Answer(kind(), "pong"), answer);
}

// nginx and Node say Connection: close on every third answer, Python on
// every answer: the next exchange opens again, and none is lost.
TEST_P(PushRealServer, ConnectionCloseOpensAgainBeforeTheNextRequest) {
    Open("close");
    int right = 0;
    for (int i = 0; i < 10; i++) {
        const std::string body = "close " + std::to_string(i);
        std::string answer;
        EXPECT_EQ(static_cast<int>(Answer(kind(), body).size()), Exchange(body, &answer)) << "exchange " << i;
        if (answer == Answer(kind(), body)) right++;
    }
    EXPECT_EQ(10, right);
    EXPECT_EQ(kind().compare(0, 6, "python") == 0 ? 9 : 3, reopens_);
}

// HTTP/1.0 has no chunked coding: its Python server is not asked for one.
class PushRealServerChunked : public PushRealServer {};

TEST_P(PushRealServerChunked, ChunkedBodiesAreDecoded) {
    Open("chunked");
    for (const std::string& body : std::vector<std::string>{"first", "second one", std::string(3000, 'x')}) {
        std::string answer;
        EXPECT_EQ(static_cast<int>(ChunkedAnswer(kind(), body).size()), Exchange(body, &answer));
        EXPECT_EQ(ChunkedAnswer(kind(), body), answer);
    }
    EXPECT_EQ(0, reopens_) << "the connection carries every exchange";
}

std::string Name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Servers, PushRealServer, ::testing::Values("nginx", "node", "python-1.1", "python-1.0"),
                         Name);
INSTANTIATE_TEST_SUITE_P(Servers, PushRealServerChunked, ::testing::Values("nginx", "node", "python-1.1"), Name);

}  // namespace
