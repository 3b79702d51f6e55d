// Runs a program as a child of the test, reading its standard output and
// standard error through pipes. Every wait has a limit. The destructor
// stops a child that still runs (SIGTERM, then SIGKILL) and reaps it, so
// no process outlives its test.
#ifndef STA_TEST_CHILD_PROCESS_H
#define STA_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using Millis = std::chrono::milliseconds;

class ChildProcess {
public:
    // argv[0] is the program's path. Aborts the test program if it cannot
    // be started at all (a broken build, not a test result). Without
    // keep_out its standard output goes to /dev/null (a log nobody reads
    // would fill the pipe and stop it).
    explicit ChildProcess(const std::vector<std::string>& argv, bool keep_out = true);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until done() holds or the limit passes; whether it held.
    bool WaitFor(const std::function<bool()>& done, Millis limit);
    // Reads output until stderr holds "listening on ... ADDR:PORT"; the
    // port, or -1 at the limit.
    int WaitListeningPort(Millis limit);
    // Waits for the child to end, reading its output meanwhile. Its exit
    // status (128 + the signal when a signal ended it), or -1 at the limit.
    int WaitExit(Millis limit);
    // SIGTERM, then SIGKILL if it has not ended within a few seconds; the
    // exit status as WaitExit gives it.
    int Stop();

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void Pump(int timeoutMs);
    bool Reap();

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

struct RunResult {
    int status;  // as ChildProcess::WaitExit gives it
    std::string out;
    std::string err;
};

// Runs the program to its end, within the limit (stopped after it).
RunResult RunProgram(const std::vector<std::string>& argv, Millis limit = Millis(10000));

// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

#endif
