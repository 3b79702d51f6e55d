// Real HTTP servers for the push client's tests and benchmarks: nginx,
// Node's http module (push_node_server.js) and Python's http.server
// (push_python_server.py) in HTTP/1.1 or 1.0, each started as a child
// process on 127.0.0.1 with a temporary configuration of its own and one
// listening port per behaviour, and stopped (its files removed) when its
// HttpServer is destroyed. Every wait is bounded.
//
// Behaviours (the routes): "ok" answers every request; "error" answers a
// 5-byte body with 404; "idle" ends an idle connection soon (nginx after
// 200 ms, Python after 300 ms, Node after a second, saying Keep-Alive:
// timeout=1); "close" says Connection: close (nginx and Node on every third
// answer, Python on every one); "chunked" sends its body in chunks (not
// HTTP/1.0); "apart" (Python only) answers as "ok" does, writing the head
// and the body in two sends, as http.server does by default. nginx's answers name the request body's length ("pushed N",
// "N-chunked"), the others' carry the body ("BODY", "BODY-chunked").
#ifndef STA_TEST_HTTP_SERVERS_H
#define STA_TEST_HTTP_SERVERS_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "child_process.h"

class HttpServer {
public:
    // kind: "nginx", "node", "python-1.1" or "python-1.0". support_dir
    // holds the scripts.
    HttpServer(const std::string& kind, const std::string& support_dir);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Whether it runs; else why not (not installed: the package to install).
    bool running() const { return !ports_.empty(); }
    const std::string& why() const { return why_; }
    uint16_t port(const std::string& route) const { return ports_.at(route); }

    // What it answers to body on the "ok" and the "chunked" routes.
    std::string Answer(const std::string& body) const;
    std::string ChunkedAnswer(const std::string& body) const;

private:
    void StartNginx();
    void StartScript(const std::vector<std::string>& argv, size_t routes);

    std::string kind_;
    std::unique_ptr<ChildProcess> child_;
    std::map<std::string, uint16_t> ports_;
    std::string why_;
    std::string dir_;  // nginx's files
};

#endif
