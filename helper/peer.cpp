#include "helper/peer.h"

#include <sys/socket.h>

#include <cerrno>

namespace helper {

std::optional<Peer> peerOf(int channel) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(channel, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    Peer peer;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    // ERANGE tells how much room the groups need.
    peer.groups.resize(32);
    for (;;) {
        socklen_t bytes = static_cast<socklen_t>(peer.groups.size() * sizeof(gid_t));
        if (::getsockopt(channel, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &bytes) == 0) {
            peer.groups.resize(bytes / sizeof(gid_t));
            return peer;
        }
        if (errno != ERANGE || bytes <= peer.groups.size() * sizeof(gid_t)) {
            // A kernel that keeps no groups for the peer: it asks with its own ids alone, never with more.
            peer.groups.clear();
            return peer;
        }
        peer.groups.resize(bytes / sizeof(gid_t));
    }
}

}  // namespace helper
