"""Servers of Python's http.server for the push client's tests, speaking
HTTP/1.1 or HTTP/1.0 (the first argument): one per behaviour, each on a
free port of 127.0.0.1, announced on stderr as
"listening on 127.0.0.1:PORT NAME". Every answer carries the request's
body, so that a test sees which request it answers. Runs until stopped."""
import http.server
import sys
import threading


def handler(route, version):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/" + version
        # One write per response (flushed after each), except on the apart
        # route: unbuffered, as http.server is by default, the head and the
        # body go out in two sends, and the body waits for the client's
        # acknowledgement of the head (Nagle's rule).
        wbufsize = 0 if route == "apart" else 1 << 16
        # The idle route's connections end after this many seconds
        # without a request.
        timeout = 0.3 if route == "idle" else None

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if route == "error" and len(body) == 5:
                self.send_error(404)  # says Connection: close
                return
            self.send_response(200)
            if route == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for part in (body, b"-chunked", b""):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                return
            if route == "close":
                self.send_header("Connection", "close")
                self.close_connection = True
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def main():
    version = sys.argv[1]
    routes = ["ok", "error", "idle", "close", "apart"] + (["chunked"] if version == "1.1" else [])
    for route in routes:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler(route, version))
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        sys.stderr.write("listening on 127.0.0.1:%d %s\n" % (server.server_address[1], route))
    sys.stderr.flush()
    threading.Event().wait()


if __name__ == "__main__":
    main()
