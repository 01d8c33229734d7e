// Who asks the helper: the credentials the kernel recorded for the channel's other end when the channel was
// made. The window makes the pair itself, so under sudo that is root and under pkexec the user.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace helper {

struct Peer {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary
};

// The channel's peer, or nothing when the kernel does not say.
std::optional<Peer> peerOf(int channel);

}  // namespace helper
