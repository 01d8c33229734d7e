// kvt-helper: the privileged half of kvt, started by kvt (through pkexec as a user, by a plain exec as root)
// with the private channel as its standard input. It does nothing but answer kvt's requests on that channel.
#include <cstdio>

#include "helper/server.h"
#include "helper/shield.h"

int main() {
    helper::shieldFromCaller();
    if (!helper::isPrivateChannel(0)) {
        std::fputs("kvt-helper: this program is started by kvt, with its private channel as standard input\n",
                   stderr);
        return 2;
    }
    helper::serve(0);
    return 0;
}
