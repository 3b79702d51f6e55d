/*
 * Starts a program with its stdout and stderr on pipes and collects both in memory while a test
 * waits for a text, a port or the exit. The waits share one loop: check the condition, then let
 * Pump read for a short slice, which also keeps the child from blocking on a full pipe. Output
 * grows only inside these waits, so a test must wait before it looks at new text. Once reaped, the
 * exit status is kept and the process is not waited for again.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "net_util.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long one round of reading may block while the child's end is awaited.
constexpr int POLL_SLICE_MS = 20;
constexpr Millis STOP_GRACE(5000);
constexpr Millis DRAIN_LIMIT(2000);

// Follows the shell's convention: a child ended by SIGTERM (15) gives 143.
int ExitStatus(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

}  // namespace

// A failure to start aborts the whole test program, so a constructed object has a child.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool keep_out) {
    // Close-on-exec keeps these pipes out of other children; the copies made by dup2 stay open in
    // this one.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) {
        perror("pipe2");
        abort();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (keep_out) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> words;
#ifdef STA_CHILD_EMULATOR
    // No binfmt handler on a cross build's test machine: the emulator
    // (its path first, then its options) starts the program.
    std::istringstream emulator(STA_CHILD_EMULATOR);
    for (std::string w; emulator >> w;) words.push_back(w);
#endif
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const std::string& a : words) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, reading would never reach end of file.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        fprintf(stderr, "cannot start %s: %d\n", args[0], rc);
        abort();
    }
    outFd_ = out[0];
    if (!keep_out) {
        close(outFd_);
        outFd_ = -1;
    }
    errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (!exited_) Stop();
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

// Does at most one read per pipe, and closes a pipe at its end or on an error other than EINTR.
void ChildProcess::Pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return;
    std::string* sinks[2] = {&out_, &err_};
    int* fdsOwned[2] = {&outFd_, &errFd_};
    for (int i = 0; i < 2; i++) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(*fdsOwned[i]);
            *fdsOwned[i] = -1;  // poll ignores negative descriptors
        }
    }
}

// Never blocks. The status is stored because waitpid can deliver it only once.
bool ChildProcess::Reap() {
    if (exited_) return true;
    int wstatus;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        exited_ = true;
        status_ = ExitStatus(wstatus);
    }
    return exited_;
}

// The condition is tested before the deadline, so even a limit of 0 checks it once.
bool ChildProcess::WaitFor(const std::function<bool()>& done, Millis limit) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        if (outFd_ < 0 && errFd_ < 0) return done();  // nothing more can come
        // In slices, so that a condition the child's output does not
        // announce (its threads, its files) is seen soon too.
        Pump(std::min(POLL_SLICE_MS, tools::MillisLeft(deadline)));
    }
    return true;
}

int ChildProcess::WaitListeningPort(Millis limit) {
    // The newline is required so that a port read only in part, such as 80 of 8080, does not
    // match.
    static const std::regex listening(R"(listening on .*:(\d+)\n)");
    std::smatch m;
    if (!WaitFor([&] { return std::regex_search(err_, m, listening); }, limit)) return -1;
    return std::stoi(m[1].str());
}

// Returns -1 when time runs out, with the child still running.
int ChildProcess::WaitExit(Millis limit) {
    auto deadline = Clock::now() + limit;
    while (!Reap()) {
        if (Clock::now() >= deadline) return -1;
        Pump(std::min(POLL_SLICE_MS, tools::MillisLeft(deadline)));
    }
    // The child is gone: read what it left in the pipes.
    auto drained = Clock::now() + DRAIN_LIMIT;
    while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < drained) Pump(POLL_SLICE_MS);
    return status_;
}

// Asks with SIGTERM first, then uses SIGKILL, which cannot be ignored, so the final waitpid may
// block.
int ChildProcess::Stop() {
    if (Reap()) return status_;
    kill(pid_, SIGTERM);
    int status = WaitExit(STOP_GRACE);
    if (status != -1) return status;
    kill(pid_, SIGKILL);
    int wstatus;
    waitpid(pid_, &wstatus, 0);
    exited_ = true;
    status_ = ExitStatus(wstatus);
    return status_;
}

RunResult RunProgram(const std::vector<std::string>& argv, Millis limit) {
    ChildProcess child(argv);
    int status = child.WaitExit(limit);
    // The result keeps -1, so a timeout is not mistaken for the status of the stopped child.
    if (status == -1) child.Stop();
    return {status, child.out(), child.err()};
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
