// --version, the same for both tools: "<program> <version>" on standard
// output, the version being the library's (the file VERSION, which the
// build gives as STA_VERSION).
#ifndef STA_TOOLS_TOOL_VERSION_H
#define STA_TOOLS_TOOL_VERSION_H

#include <cstdio>
#include <cstring>

namespace tools {

// True, once the line is printed, when the only argument is --version.
inline bool PrintedVersion(int argc, char** argv, const char* program) {
    if (argc != 2 || strcmp(argv[1], "--version") != 0) return false;
    printf("%s %s\n", program, STA_VERSION);
    return true;
}

}  // namespace tools

#endif  // STA_TOOLS_TOOL_VERSION_H
