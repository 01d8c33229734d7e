// kvt-helper: the privileged half of kvt, started by kvt (through pkexec as a user, by a plain exec as root)
// for one right, `kvt-helper perf` or `kvt-helper msr`, with the private channel as its standard input. It
// does nothing but answer kvt's requests of that right on that channel.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "helper/server.h"
#include "helper/shield.h"
#include "helper/start.h"

int main(int argc, char** argv) {
    // Read before the caller's environment goes: under pkexec, the user who asked for the helper.
    const char* const pkexecUid = std::getenv("PKEXEC_UID");
    const std::optional<uid_t> pkexecUser = helper::userIdText(pkexecUid);
    const bool pkexecUserKnown = pkexecUid == nullptr || pkexecUser;
    helper::shieldFromCaller();
    const std::optional<contract::HelperRight> right = helper::startedFor(argc, argv);
    if (!right || !pkexecUserKnown || !helper::isPrivateChannel(0, pkexecUser)) {
        std::fputs(
            "kvt-helper: this program is started by kvt, as kvt-helper perf or kvt-helper msr, with its "
            "private channel as standard input\n",
            stderr);
        return 2;
    }
    helper::serve(0, *right);
    return 0;
}
