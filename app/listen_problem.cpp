/*
 * Test-binds a TCP socket to each address a name resolves to, and returns the kernel's reason in
 * words when none of them can be bound. It also formats an address and port the way a user writes
 * them.
 */
#include "app/listen_problem.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app {
namespace {

// Adds a hint only for the three bind errors whose cause is known; any other error gets none.
std::string meaning(int error) {
    switch (error) {
        case EADDRINUSE:
            return " (another program listens there)";
        case EADDRNOTAVAIL:
            return " (the address is not this machine's)";
        case EACCES:
            return " (a port below 1024 needs root or CAP_NET_BIND_SERVICE)";
        default:
            return "";
    }
}

}  // namespace

std::string listenProblem(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // With AI_NUMERICSERV the port text is never looked up as a service name.
    if (const int error = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); error != 0) {
        return std::string(::gai_strerror(error)) + " (the address cannot be resolved)";
    }
    std::string problem;
    // Tries each resolved address in turn. The first bind that succeeds clears any earlier problem
    // and stops the loop; otherwise the text of the last failure is kept.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            problem = std::strerror(errno);
            continue;
        }
        // As the server binds: a port in TIME_WAIT from an earlier run is no obstacle.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const int bound = ::bind(fd, a->ai_addr, a->ai_addrlen);
        // errno is saved here because close may change it.
        const int error = errno;
        ::close(fd);
        if (bound == 0) {
            problem.clear();
            break;
        }
        problem = std::strerror(error) + meaning(error);
    }
    ::freeaddrinfo(found);
    return problem;
}

std::string listenAddress(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ':' + std::to_string(port);
}

}  // namespace app
