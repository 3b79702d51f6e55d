// A tool's command line as its user meets it. ExpectUsageErrors runs a
// program once with each of a list of bad command lines and checks that
// each run ends in a usage error: exit status 2 and a standard error that
// err matches (the program's usage line, and whatever else the caller
// requires). ExpectHelp runs it with --help, which prints the usage line
// and then a line for each option, indented, on standard output, and the
// exit codes, and exits 0.
#ifndef STA_TEST_USAGE_ERRORS_H
#define STA_TEST_USAGE_ERRORS_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

inline void ExpectUsageErrors(const std::vector<std::string>& command,
                              const std::vector<std::vector<std::string>>& cases,
                              const testing::Matcher<const std::string&>& err, Millis limit = Millis(10000)) {
    for (const auto& args : cases) {
        std::vector<std::string> argv = command;
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = RunProgram(argv, limit);
        EXPECT_EQ(2, r.status) << testing::PrintToString(args) << r.err;
        EXPECT_THAT(r.err, err) << testing::PrintToString(args);
    }
}

inline void ExpectHelp(const std::string& program, const std::string& usage, const std::vector<std::string>& options) {
    RunResult r = RunProgram({program, "--help"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_THAT(r.out, testing::StartsWith(usage));
    for (const std::string& option : options) EXPECT_THAT(r.out, testing::HasSubstr("\n  " + option + " ")) << option;
    EXPECT_THAT(r.out, testing::HasSubstr("Exit status"));
}

#endif  // STA_TEST_USAGE_ERRORS_H
