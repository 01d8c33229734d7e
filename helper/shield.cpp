// The helper's own limits, session, signal dispositions, environment and working folder.
#include "helper/shield.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace helper {
namespace {

// One msr device per processor (up to 8192) and a few more files.
constexpr rlim_t OpenFiles = 8192 + 256;

// The environment's one entry: the system's folders, as pkexec and sudo give root.
constexpr const char* SystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// Raises a limit to at least want (soft and hard); a limit already higher stays.
void raise(int resource, rlim_t want) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0) {
        return;
    }
    const auto atLeast = [want](rlim_t now) {
        return now == RLIM_INFINITY || (want != RLIM_INFINITY && now >= want) ? now : want;
    };
    limit.rlim_cur = atLeast(limit.rlim_cur);
    limit.rlim_max = atLeast(limit.rlim_max);
    ::setrlimit(resource, &limit);
}

}  // namespace

void ignoreCallerSignals() {
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGXCPU,
                       SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
        ::signal(signal, SIG_IGN);
    }
}

void shieldFromCaller() {
    ignoreCallerSignals();
    // The caller's limits are inherited: a file size of 0 would end the helper in the middle of writing its
    // records, a CPU limit in the middle of a run.
    raise(RLIMIT_FSIZE, RLIM_INFINITY);
    raise(RLIMIT_CPU, RLIM_INFINITY);
    raise(RLIMIT_AS, RLIM_INFINITY);
    raise(RLIMIT_DATA, RLIM_INFINITY);
    raise(RLIMIT_NOFILE, OpenFiles);
    // A session of its own: no controlling terminal, so no Ctrl+C, Ctrl+\ or Ctrl+Z, and no hang-up.
    ::setsid();
    // A start through sudo or by root hands over the caller's environment (LD_LIBRARY_PATH, QT_*...) and
    // folder. The helper needs neither: every path it takes is absolute. Its folder would keep the caller's
    // file system busy for as long as the window runs.
    ::clearenv();
    ::setenv("PATH", SystemPath, 1);
    [[maybe_unused]] const int changed = ::chdir("/");
}

}  // namespace helper
