// Captures what the Android log library writes to standard error while a
// LogCapture lives, and splits it into log entries.
//
// On the host liblog writes each message as one line
//   TAG P MM-DD hh:mm:ss  pid  tid message
// followed by a line feed. Patterns given to LogMatches may hold {file}
// (any source file name) and {line} (a decimal line number) for the
// "%s,%d" and "[%s][%d]" parts of the library's messages.
#ifndef STA_TEST_LOG_CAPTURE_H
#define STA_TEST_LOG_CAPTURE_H

#include <string>
#include <vector>

struct LogEntry {
    std::string tag;
    char priority;  // 'I', 'E', ...
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged since the capture began.
    std::vector<LogEntry> Entries() const;
    // Entries whose tag and priority are equal and whose message matches.
    int Count(const std::string& tag, char priority, const std::string& pattern) const;

private:
    int saved_fd_;
    int file_fd_;
};

bool LogMatches(const std::string& message, const std::string& pattern);

// Parses captured standard error into entries.
std::vector<LogEntry> ParseLog(const std::string& text);

#endif
