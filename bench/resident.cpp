// Prints, as one JSON object, what loading libsta_jni.so costs a process:
// the growth of its resident set across dlopen (all of it, and the
// anonymous part: heap and written pages) and the resident pages of the
// library's own mappings. The libraries it depends on (the C++ runtime,
// the Android log library), which an app's process has loaded already, are
// loaded first, so that only libsta_jni.so itself is counted.
#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The process's resident set and its anonymous part, in kB: the "VmRSS:"
// and "RssAnon:" figures of one read of /proc/self/status (-1 when absent).
struct Resident {
    long total = -1, anon = -1;
};

Resident StatusRss() {
    Resident r;
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return r;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        sscanf(line, "VmRSS: %ld", &r.total);
        sscanf(line, "RssAnon: %ld", &r.anon);
    }
    fclose(f);
    return r;
}

// The sum of the "Rss:" figures of /proc/self/smaps over the mappings
// whose path ends in name.
long MappingRssKb(const char* name) {
    FILE* f = fopen("/proc/self/smaps", "r");
    if (f == nullptr) return -1;
    char line[4096];
    bool inMapping = false;
    long total = 0;
    size_t n = strlen(name);
    while (fgets(line, sizeof line, f)) {
        long kb;
        if (!isupper(static_cast<unsigned char>(line[0]))) {
            // A mapping's first line: "start-end perms offset dev inode path";
            // its fields follow, each on a line of its own ("Rss: 12 kB").
            size_t len = strcspn(line, "\n");
            inMapping = len >= n && strncmp(line + len - n, name, n) == 0;
        } else if (inMapping && sscanf(line, "Rss: %ld kB", &kb) == 1) {
            total += kb;
        }
    }
    fclose(f);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBSTA_JNI [DEPENDENCY...]\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; i++) {
        if (dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
    }
    Resident before = StatusRss();
    if (dlopen(argv[1], RTLD_NOW) == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    Resident after = StatusRss();
    printf("{\"rss_growth_kb\": %ld, \"anon_growth_kb\": %ld, \"mapping_rss_kb\": %ld}\n", after.total - before.total,
           after.anon - before.anon, MappingRssKb("libsta_jni.so"));
    return 0;
}
