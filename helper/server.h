// The privileged helper's side of the channel.
#pragma once

namespace helper {

// Answers the program's requests on channel until the program's side closes (however the program ended),
// then undoes what it did, whatever the program asked for: closes the device, restores the rdpmc settings,
// unloads a module it loaded and removes the registration. The signals a terminal or the user can send are
// ignored from the start, so none of them can end the helper before its clean-up.
void serve(int channel);

// True when fd is a private channel: a connected SOCK_SEQPACKET Unix socket with peer credentials, whose
// peer runs as the user who asked pkexec for the helper when it was started that way (PKEXEC_UID).
bool isPrivateChannel(int fd);

}  // namespace helper
