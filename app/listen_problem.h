// Why a server cannot listen on an address and port, in the kernel's words: for the one line that ends a
// run whose --serve address is refused.
#pragma once

#include <string>

namespace app {

// The reason binding a TCP socket to `address`:`port` fails now: the name does not resolve, or the kernel
// refuses the bind (the port taken, the address not this machine's, a port reserved for root), with a word
// on what that means. Empty when a bind succeeds.
std::string listenProblem(const std::string& address, int port);

// ADDRESS:PORT as a user writes it, an IPv6 address in brackets.
std::string listenAddress(const std::string& address, int port);

}  // namespace app
