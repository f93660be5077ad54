// Loaded into a program by LD_PRELOAD: as the program exits, writes its dumpable attribute
// (prctl PR_GET_DUMPABLE: 1 dumpable, 0 not) to the file FDTEST_DUMPABLE_FILE names.
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>

namespace {

[[gnu::destructor]] void reportDumpable() {
    const char* path = std::getenv("FDTEST_DUMPABLE_FILE");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%d\n", ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
        std::fclose(file);
    }
}

} // namespace
