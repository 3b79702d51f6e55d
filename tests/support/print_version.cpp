// Prints the library's sta_version() and a newline, for check_version.cmake.
#include <cstdio>

#include "sta_version.h"

int main() {
    printf("%s\n", sta_version());
    return 0;
}
