// Why --serve cannot listen: the kernel's reason, with a word on what it means.
#include "app/listen_problem.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A socket listening on a free port of 127.0.0.1.
struct Listener {
    // The socket is opened in the member's initializer, before the constructor binds it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    // Binding port 0 of loopback lets the kernel pick a free port; getsockname reads it back in
    // network order, and ntohs turns it around.
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Only the reason must appear within the text, not the whole of it; the taken port comes from a
// Listener that still holds it.
TEST(ListenProblem, SaysWhyTheKernelRefusesTheAddress) {
    const Listener taken;
    struct Case {
        std::string address;
        int port;
        std::string problem;
    } cases[] = {
        {"127.0.0.1", taken.port, "Address already in use (another program listens there)"},
        {"192.0.2.1", 9100, "Cannot assign requested address (the address is not this machine's)"},
        {"no-such-host.invalid", 9100, "(the address cannot be resolved)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string problem = app::listenProblem(c.address, c.port);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// The port is free again once the Listener's destructor has closed its socket, so binding succeeds
// and the problem is empty.
TEST(ListenProblem, AnAddressThatCanBeBoundHasNone) {
    int port = 0;
    {
        const Listener freed;  // a port that was free a moment ago
        port = freed.port;
    }
    EXPECT_EQ(app::listenProblem("127.0.0.1", port), "");
}

TEST(ListenProblem, AnAddressIsWrittenAsUsersWriteIt) {
    EXPECT_EQ(app::listenAddress("127.0.0.1", 9100), "127.0.0.1:9100");
    // An IPv6 address is put in brackets, so the colon before the port stays unambiguous.
    EXPECT_EQ(app::listenAddress("::1", 9100), "[::1]:9100");
    EXPECT_EQ(app::listenAddress("0.0.0.0", 80), "0.0.0.0:80");
}

}  // namespace
