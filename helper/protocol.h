// The messages on the private channel between kvt and its privileged helper (a SOCK_SEQPACKET socket pair:
// one message a request, one message its reply). Each request is one of the program's own calls to the
// service manager or the msr device, with the arguments the helper needs; the helper answers each with the
// call's result. The device handle is the channel, the control request its message.
#pragma once

#include <cstdint>

namespace helper::protocol {

enum class Op : std::uint32_t {
    OpenManager = 1,
    CreateService,
    StartService,
    StopService,
    DeleteService,
    CloseService,
    CloseManager,
    OpenDevice,
    ControlDevice,
    CloseDevice,
};

// Requests without arguments are the bare operation.
struct Bare {
    Op op;
};

struct OpenManager {
    Op op = Op::OpenManager;
    std::uint32_t desiredAccess = 0;
};

constexpr std::uint32_t MaxName = 64;
constexpr std::uint32_t MaxPath = 4096;

struct CreateService {
    Op op = Op::CreateService;
    std::uint32_t desiredAccess = 0;
    std::uint32_t serviceType = 0;
    char serviceName[MaxName] = {};  // each NUL-terminated within its field
    char displayName[MaxName] = {};
    char binaryPathName[MaxPath] = {};
};

struct OpenDevice {
    Op op = Op::OpenDevice;
    std::uint32_t desiredAccess = 0;
    std::uint32_t creationDisposition = 0;
    char fileName[MaxName] = {};
};

// The 12-byte write request: register index, then the value's low and high halves.
struct ControlDevice {
    Op op = Op::ControlDevice;
    std::uint32_t controlCode = 0;
    std::uint32_t request[3] = {};
};

struct Reply {
    std::int32_t result = 0;  // the call's result: non-zero (true) on success
};

// The largest request; anything longer is refused unread.
constexpr std::uint32_t MaxRequest = sizeof(CreateService);

}  // namespace helper::protocol
