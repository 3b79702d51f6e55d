// What /proc shows of a process, for tests that check what a call left open.
#ifndef STA_TEST_PROC_ENTRIES_H
#define STA_TEST_PROC_ENTRIES_H

#include <dirent.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <set>
#include <string>

// The numbered entries of /proc/<pid>/<what>: "fd" for its open
// descriptors, "task" for its threads. Empty when the directory cannot be
// read. Read for this process, "fd" includes the directory stream's own.
inline std::set<int> ProcEntries(pid_t pid, const char* what) {
    std::set<int> found;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/" + what).c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') found.insert(atoi(e->d_name));
        closedir(d);
    }
    return found;
}

// The number of descriptors this process has open; -1 when unknown.
inline int OpenFds() {
    return static_cast<int>(ProcEntries(getpid(), "fd").size()) - 1;  // less the directory stream's own
}

#endif
