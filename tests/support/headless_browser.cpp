/*
 * Forks and execs the browser, opens a page in it and exchanges JSON messages with it over two
 * pipes. The constructor creates a target, attaches to it and stores the session id that commands
 * to the page carry; if a step fails, that id stays empty. Send writes one command, then reads
 * until the message with the same id comes and puts the others in events_, which WaitForEvent
 * searches before it reads more. Receive cuts single messages out of pending_, where bytes read
 * beyond one message wait for the next call.
 */
#include "headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bytes_text.h"
#include "fd_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BROWSER_IN_FD = 3;    // the browser reads commands here
constexpr int BROWSER_OUT_FD = 4;   // and writes its messages here
constexpr int CHILD_FD_FLOOR = 10;  // the pipes' ends stay clear of 3 and 4 until moved there
const Millis kCloseLimit(5000);

// A pipe whose ends are close-on-exec and above CHILD_FD_FLOOR.
bool Pipe(int fds[2]) {
    // pipe2 may return 3 or 4 itself, and the child's dup2 onto those numbers would then replace
    // an end it still needs. So each end is duplicated to a free number from 10 up and the first
    // one closed.
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; i++) {
        fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, CHILD_FD_FLOOR);
        close(raw[i]);
    }
    return fds[0] >= 0 && fds[1] >= 0;
}

}  // namespace

HeadlessBrowser::HeadlessBrowser(const std::string& chromium, const std::string& profileDir, Millis limit) {
    int in[2], out[2];
    if (!Pipe(in) || !Pipe(out)) return;
    std::vector<std::string> argv;
    if (geteuid() == 0) argv = {"unshare", "--net", "--"};
    argv.insert(argv.end(), {chromium, "--headless", "--disable-gpu", "--remote-debugging-pipe",
                             "--user-data-dir=" + profileDir, "--no-first-run", "--no-default-browser-check",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--disable-extensions", "--disable-default-apps", "--metrics-recording-only",
                             "--disable-breakpad", "--no-pings", "about:blank"});
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    // These pointers lead into argv's strings, so argv must not change from here on. The array is
    // built before fork so that the child need not allocate memory.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own: the destructor ends all of it.
        setpgid(0, 0);
        // Copies made by dup2 are not close-on-exec, so descriptors 0 to 4 stay open across exec
        // while the pipes' ends at 10 and above close.
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        dup2(in[0], BROWSER_IN_FD);
        dup2(out[1], BROWSER_OUT_FD);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end of out itself, reading fromBrowser_ would not reach end of
    // file when the browser ends.
    close(in[0]);
    close(out[1]);
    toBrowser_ = in[1];
    fromBrowser_ = out[0];
    if (pid_ < 0) return;

    std::string target = JsonMember(Send("Target.createTarget", "{\"url\":\"about:blank\"}", false, limit), "targetId");
    if (target.empty()) return;
    std::string attached = Send("Target.attachToTarget",
                                "{\"targetId\":" + tools::JsonString(target) + ",\"flatten\":true}", false, limit);
    session_ = JsonMember(attached, "sessionId");
}

HeadlessBrowser::~HeadlessBrowser() {
    if (pid_ > 0) {
        // Asked to close, the browser ends, and its end of the pipe closes.
        Send("Browser.close", "{}", false, kCloseLimit);
        auto deadline = Clock::now() + kCloseLimit;
        // Receive returns "" at end of file too, so the loop ends as soon as the browser has
        // closed its end.
        while (Clock::now() < deadline && !Receive(kCloseLimit).empty()) {
        }
        // The negative pid reaches the whole group, helper processes included; the second call
        // covers a child that has not yet made its group. The pid cannot have been reused, since
        // waitpid comes after.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (toBrowser_ >= 0) close(toBrowser_);
    if (fromBrowser_ >= 0) close(fromBrowser_);
}

std::string HeadlessBrowser::Call(const std::string& method, const std::string& params, Millis limit) {
    return Send(method, params, true, limit);
}

std::string HeadlessBrowser::Send(const std::string& method, const std::string& params, bool toPage, Millis limit) {
    int id = nextId_++;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + tools::JsonString(method) +
                          ",\"params\":" + params;
    if (toPage) message += ",\"sessionId\":" + tools::JsonString(session_);
    message += "}";
    message.push_back('\0');
    int err = 0;
    if (!sta::TransferAll(message.data(), message.size(), &err,
                          [this](const void* p, size_t n) { return write(toBrowser_, p, n); }))
        return "";
    // The comma keeps id 7 from matching an answer to 70. The comparison is made at the start of
    // the message, so it relies on the browser writing id first.
    const std::string answer = "{\"id\":" + std::to_string(id) + ",";
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left.count() <= 0) return "";
        std::string m = Receive(left);
        if (m.empty()) return "";
        if (m.compare(0, answer.size(), answer) == 0) return m;
        events_.push_back(m);
    }
}

// Events kept by an earlier Send or wait count as well. They are not removed when found, so the
// same text matches again at once.
bool HeadlessBrowser::WaitForEvent(const std::string& text, Millis limit) {
    for (const std::string& e : events_) {
        if (e.find(text) != std::string::npos) return true;
    }
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        std::string m = Receive(left);
        if (m.empty()) return false;
        events_.push_back(m);
        if (m.find(text) != std::string::npos) return true;
    }
}

std::string HeadlessBrowser::Receive(Millis limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        // The buffer is searched before the clock is read, so a message already in pending_ is
        // returned even when no time is left. One read may bring several messages or part of one.
        size_t end = pending_.find('\0');
        if (end != std::string::npos) {
            std::string m = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return m;
        }
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
        if (left <= 0) return "";
        pollfd p = {fromBrowser_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return "";
        char buf[65536];
        ssize_t n = read(fromBrowser_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string JsonMember(const std::string& json, const std::string& name) {
    // The key includes the colon and the opening quote, so only a string value written without
    // spaces matches, at whatever depth it comes first.
    std::string key = "\"" + name + "\":\"";
    size_t at = json.find(key);
    if (at == std::string::npos) return "";
    std::string out;
    for (size_t i = at + key.size(); i < json.size(); i++) {
        char c = json[i];
        if (c == '"') return out;
        if (c != '\\' || i + 1 >= json.size()) {
            out += c;
            continue;
        }
        char e = json[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (i + 4 >= json.size()) return out;
                unsigned cp = static_cast<unsigned>(strtoul(json.substr(i + 1, 4).c_str(), nullptr, 16));
                i += 4;
                // UTF-8 of a code point of the basic plane (a surrogate pair's halves each on its own).
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | cp >> 6);
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | cp >> 12);
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: out += e;   // \" \\ \/
        }
    }
    return out;
}

std::vector<unsigned char> Base64Decode(const std::string& text) {
    std::vector<unsigned char> out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c ? strchr(digits, c) : nullptr;
        if (at == nullptr) continue;   // padding, line ends
        // Each digit adds six bits and a byte leaves once eight are there. "TQ==" gives 19 and 16,
        // so bits is 1232 and count 12; 1232 >> 4 is 77, "M", and the four bits left over are
        // dropped.
        bits = bits << 6 | static_cast<unsigned>(at - digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return out;
}
