// Debian's chromium, headless, driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: the browser reads commands on its descriptor 3
// and writes answers and events on 4, each message a JSON text ended by a
// NUL byte). One page is opened and attached; every command goes to it.
// Every wait has a limit. As root, the browser runs without its sandbox
// (which needs an unprivileged user) and in a network namespace of its own
// with no interface up, so that nothing it does can leave the machine.
#ifndef STA_TEST_HEADLESS_BROWSER_H
#define STA_TEST_HEADLESS_BROWSER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_process.h"

class HeadlessBrowser {
public:
    // Starts the browser with its profile in profileDir and opens a blank
    // page; ready() tells whether that worked.
    HeadlessBrowser(const std::string& chromium, const std::string& profileDir, Millis limit);
    ~HeadlessBrowser();  // closes the browser, killing what is left of it
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    bool ready() const { return !session_.empty(); }

    // Sends method with params (a JSON object) to the page; the answer's
    // message, or "" when none came within the limit. Events that arrive
    // meanwhile are kept in events().
    std::string Call(const std::string& method, const std::string& params, Millis limit);
    // Reads events until one holds text, or the limit; whether one did.
    bool WaitForEvent(const std::string& text, Millis limit);

    const std::vector<std::string>& events() const { return events_; }

private:
    std::string Send(const std::string& method, const std::string& params, bool toPage, Millis limit);
    // One message, or "" at the deadline.
    std::string Receive(Millis limit);

    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    int nextId_ = 1;
    std::string session_;
    std::string pending_;
    std::vector<std::string> events_;
};

// The first string member `name` of a JSON text, unescaped ("" when there
// is none). Enough for the browser's answers; not a JSON parser.
std::string JsonMember(const std::string& json, const std::string& name);

// Standard base64, as the browser sends a screenshot.
std::vector<unsigned char> Base64Decode(const std::string& text);

#endif  // STA_TEST_HEADLESS_BROWSER_H
