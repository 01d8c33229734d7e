// The privileged helper's side of the channel.
#pragma once

#include <sys/types.h>

#include <optional>

#include "contract/helper_protocol.h"

namespace helper {

// Answers the program's requests on channel until the program's side closes (however the program ended),
// then undoes what it did, whatever the program asked for: closes the device, restores the rdpmc settings,
// unloads a module it loaded and removes the registration. Only the requests of the right the helper was
// started for are answered; another right's are refused, and the first of them is named in one line on
// standard error. The signals a terminal or the user can send are ignored from the start, so none of them
// can end the helper before its clean-up.
void serve(int channel, contract::HelperRight right);

// True when fd is a private channel: a connected SOCK_SEQPACKET Unix socket with peer credentials, whose
// peer runs as pkexecUser when the helper was started through pkexec (PKEXEC_UID, the user who asked).
bool isPrivateChannel(int fd, std::optional<uid_t> pkexecUser);

}  // namespace helper
