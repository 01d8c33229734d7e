/*
 * Replaces this process with the headless executable, found from the running binary's own path,
 * and passes argv on unchanged. The function returns only when the path cannot be read or execv
 * fails.
 */
#include "app/headless_exec.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>

#include "app/command_line.h"

#ifndef KVT_HELPER_FROM_BINDIR
#error "KVT_HELPER_FROM_BINDIR: where the headless programs are installed, relative to kvt"
#endif

namespace app {

int execHeadless(char** argv) {
    const std::string name = programText().name;
    char self[PATH_MAX];
    // One byte stays free because readlink writes no terminating zero; only `length` bytes are
    // used.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path;
    if (length > 0) {
        // The executable that was started decides which headless program runs, never the environment.
        path.assign(self, static_cast<std::size_t>(length));
        // Keeps the folder with its trailing slash, so /opt/x/bin/kvt becomes /opt/x/bin/ before
        // the relative helper folder and name-headless are appended.
        path.erase(path.rfind('/') + 1);
        path += std::string(KVT_HELPER_FROM_BINDIR) + '/' + name + "-headless";
        ::execv(path.c_str(), argv);
    }
    // Reached when readlink failed, reported as ENOENT with an empty path, or when execv returned.
    std::cerr << name << ": cannot run the headless program " << path << ": "
              << std::strerror(length > 0 ? errno : ENOENT) << '\n';
    return 1;
}

}  // namespace app
