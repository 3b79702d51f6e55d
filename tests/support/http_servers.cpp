/*
 * Starts the server that kind names as a child process and finds out on which port each route
 * listens. The scripts report their ports on standard error, which StartScript parses; for nginx
 * the ports are picked here, written into a generated configuration and probed until each accepts
 * a connection. ports_ is filled only after a successful start, and running() rests on that; a
 * failure leaves its reason in why_. The answer methods compute the expected text from the kind
 * and the body without asking the server.
 */
#include "http_servers.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "net_util.h"

namespace {

constexpr int kStartMs = 10000;  // limit of a server's start
const char kNginx[] = "/usr/sbin/nginx";
const char kRoutes[][8] = {"ok", "error", "idle", "close", "chunked"};

bool Installed(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    // at moves past each colon. With "/bin:/usr/bin" it is 0, then 5, then 14, which is beyond the
    // length of 13 and ends the loop.
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

bool Accepts(uint16_t port) {
    const int fd = tools::ConnectLoopback(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

HttpServer::HttpServer(const std::string& kind, const std::string& support_dir) : kind_(kind) {
    if (kind == "nginx") {
        if (!Installed(kNginx)) why_ = "not installed (Debian: nginx-light)";
        else StartNginx();
    } else if (kind == "node") {
        if (!Installed("node")) why_ = "not installed (Debian: nodejs)";
        else StartScript({"node", support_dir + "/push_node_server.js"}, 5);
    } else {
        // Any other kind runs as Python with HTTP/1.1. The last argument must equal the number of
        // routes the script announces, or the start runs into its limit: 1.1 has "apart" besides
        // the five common routes, 1.0 has "apart" but not "chunked".
        const std::string version = kind == "python-1.0" ? "1.0" : "1.1";
        if (!Installed("python3")) why_ = "not installed (Debian: python3)";
        else StartScript({"python3", support_dir + "/push_python_server.py", version}, version == "1.0" ? 5 : 6);
    }
}

HttpServer::~HttpServer() {
    child_.reset();  // stops it
    // Comes after the child's end, so that nginx no longer writes into the directory being
    // removed.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string HttpServer::Answer(const std::string& body) const {
    return kind_ == "nginx" ? "pushed " + std::to_string(body.size()) : body;
}

std::string HttpServer::ChunkedAnswer(const std::string& body) const {
    return (kind_ == "nginx" ? std::to_string(body.size()) : body) + "-chunked";
}

// A script's servers announce "listening on 127.0.0.1:PORT NAME", one line
// each.
void HttpServer::StartScript(const std::vector<std::string>& argv, size_t routes) {
    child_.reset(new ChildProcess(argv));
    // The line feed is part of the pattern, so a line that has arrived only in part is not taken
    // with its name cut short.
    static const std::regex line(R"(listening on 127\.0\.0\.1:(\d+) (\w+)\n)");
    std::map<std::string, uint16_t> ports;
    const bool up = child_->WaitFor(
        [&] {
            const std::string& err = child_->err();
            // The condition is tested repeatedly, each time over all of the standard error read so
            // far, so the map is built anew.
            ports.clear();
            for (std::sregex_iterator m(err.begin(), err.end(), line), end; m != end; ++m)
                ports[(*m)[2]] = static_cast<uint16_t>(std::stoi((*m)[1]));
            return ports.size() == routes;
        },
        Millis(kStartMs));
    if (up) ports_ = ports;
    else why_ = "did not start: " + child_->err();
}

// nginx in the foreground as one process, with its pid file, logs and
// temporary paths in a directory of its own. Its ports are picked free
// just before it starts; taken meanwhile, they are picked again.
void HttpServer::StartNginx() {
    char dir[] = "/tmp/sta-nginx-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        why_ = "no temporary directory";
        return;
    }
    dir_ = dir;
    for (int attempt = 0; attempt < 3; attempt++) {
        std::map<std::string, uint16_t> ports;
        // All the listening sockets stay open until every route has its port, so the system cannot
        // hand out the same one twice. They are closed before nginx starts, as it has to bind
        // these ports itself.
        std::vector<int> held;
        for (const char* route : kRoutes) {
            std::string err;
            held.push_back(tools::TcpListen("127.0.0.1", 0, &err));
            ports[route] = tools::LocalPort(held.back());
        }
        for (int fd : held) close(fd);
        std::ofstream conf(dir_ + "/nginx.conf");
        if (geteuid() == 0) conf << "user root;\n";
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
             << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  default_type text/plain;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << temp << "_temp_path " << dir_ << "/" << temp << ";\n";
        const auto server = [&](const char* route, const std::string& settings, const std::string& location) {
            conf << "  server {\n    listen 127.0.0.1:" << ports[route] << ";\n" << settings
                 << "    location / {\n" << location << "    }\n  }\n";
        };
        // nginx reads and drops the request body; the answer names its length.
        const std::string answer = "      return 200 \"pushed $content_length\";\n";
        server("ok", "", answer);
        // Only a request whose body has exactly 5 bytes gets the 404; others fall through to the
        // usual answer.
        server("error", "", "      if ($content_length = 5) { return 404; }\n" + answer);
        server("idle", "    keepalive_timeout 200ms;\n", answer);
        server("close", "    keepalive_requests 3;\n", answer);
        // Server-side includes make the length unknown: the body goes out in chunks.
        server("chunked", "    ssi on;\n    ssi_types *;\n",
               "      return 200 \"<!--# echo var=\\\"content_length\\\" -->-chunked\";\n");
        conf << "}\n";
        // Writes out what the stream still buffers; nginx reads the file as soon as it starts.
        conf.close();
        child_.reset(new ChildProcess({kNginx, "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log"}));
        const bool up = child_->WaitFor(
            [&] {
                for (const auto& p : ports)
                    if (!Accepts(p.second)) return false;
                return true;
            },
            Millis(kStartMs));
        if (up) {
            ports_ = ports;
            return;
        }
        // The log is read before the next attempt, so if all three fail, why_ holds what the last
        // one left.
        std::ifstream log(dir_ + "/error.log");
        why_ = "did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
        child_.reset();
    }
}
