/*
 * Points descriptor 2 at a temporary file while the object lives and turns the text gathered there
 * into entries. Entries reads that file from its start on each call and gives it to ParseLog, and
 * Count filters the result through LogMatches. Descriptor 2 belongs to the whole process, so
 * captures that overlap must end in the reverse order of their start.
 */
#include "log_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

LogCapture::LogCapture() {
    char path[] = "/tmp/sta_log_XXXXXX";
    file_fd_ = mkstemp(path);
    if (file_fd_ < 0) throw std::runtime_error("mkstemp");
    unlink(path);
    fflush(stderr);
    saved_fd_ = dup(2);
    dup2(file_fd_, 2);
}

LogCapture::~LogCapture() {
    fflush(stderr);
    dup2(saved_fd_, 2);
    close(saved_fd_);
    close(file_fd_);
}

std::vector<LogEntry> LogCapture::Entries() const {
    fflush(stderr);
    std::string text;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    // The file offset is shared with descriptor 2, hence pread: a plain read would move the place
    // where the next log text lands.
    while ((n = pread(file_fd_, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return ParseLog(text);
}

int LogCapture::Count(const std::string& tag, char priority, const std::string& pattern) const {
    int n = 0;
    for (const LogEntry& e : Entries())
        if (e.tag == tag && e.priority == priority && LogMatches(e.message, pattern)) n++;
    return n;
}

std::vector<LogEntry> ParseLog(const std::string& text) {
    static const std::regex head(
        R"((^|\n)(\S+) ([VDIWEF]) \d\d-\d\d \d\d:\d\d:\d\d +\d+ +\d+ )");
    std::vector<LogEntry> out;
    std::vector<std::smatch> heads;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), head); it != std::sregex_iterator(); ++it)
        heads.push_back(*it);
    for (size_t i = 0; i < heads.size(); i++) {
        size_t start = static_cast<size_t>(heads[i].position(0) + heads[i].length(0));
        // A later head's match begins with the line feed before it; the + 1 leaves that in this
        // message, to be dropped below. Lines without a head stay part of the message.
        size_t end = i + 1 < heads.size() ? static_cast<size_t>(heads[i + 1].position(0)) + 1 : text.size();
        std::string msg = text.substr(start, end - start);
        // liblog ends every entry with one line feed of its own.
        if (!msg.empty() && msg.back() == '\n') msg.pop_back();
        out.push_back({heads[i][2].str(), heads[i][3].str()[0], msg});
    }
    return out;
}

bool LogMatches(const std::string& message, const std::string& pattern) {
    std::string re;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern.compare(i, 6, "{file}") == 0) {
            re += R"([A-Za-z0-9_./-]+)";
            // Together with the loop's own step this skips the placeholder's six characters.
            i += 5;
        } else if (pattern.compare(i, 6, "{line}") == 0) {
            re += R"([0-9]+)";
            i += 5;
        } else {
            unsigned char c = static_cast<unsigned char>(pattern[i]);
            if (std::string("\\^$.|?*+()[]{}").find(static_cast<char>(c)) != std::string::npos) re += '\\';
            re += static_cast<char>(c);
        }
    }
    return std::regex_match(message, std::regex(re));
}
