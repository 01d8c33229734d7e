// The helper's request loop: one request, one call, one reply, and the clean-up when the channel closes.
#include "helper/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "helper/counting_groups_answer.h"
#include "helper/host.h"
#include "helper/operations.h"
#include "helper/peer.h"
#include "helper/sensor_events_answer.h"
#include "helper/shield.h"
#include "helper/undo.h"
#include "platform/sysfs_tree.h"

namespace helper {
namespace {

namespace p = contract::protocol;

// What the helper holds for the program: at most one of each. What a service changed is the service
// manager's to undo, whatever the program does with its handles.
struct Held {
    ServiceHandle manager = nullptr;
    ServiceHandle service = nullptr;
    DeviceHandle device = nullptr;
};

bool terminated(const char* field, std::size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

template <typename Request>
bool read(const unsigned char* message, std::size_t size, Request& request) {
    if (size != sizeof request) {
        return false;
    }
    std::memcpy(&request, message, sizeof request);
    return true;
}

std::int32_t handle(Held& held, const std::optional<Peer>& asker, const unsigned char* message,
                    std::size_t size) {
    p::Bare bare{};
    if (size < sizeof bare) {
        return 0;
    }
    std::memcpy(&bare, message, sizeof bare);
    switch (bare.op) {
        case p::Op::OpenManager: {
            p::OpenManager request;
            if (!read(message, size, request) || held.manager != nullptr) {
                return 0;
            }
            held.manager = openServiceManager(nullptr, nullptr, request.desiredAccess);
            return held.manager != nullptr;
        }
        case p::Op::CreateService: {
            p::CreateService request;
            if (!read(message, size, request) || held.manager == nullptr || held.service != nullptr ||
                !terminated(request.serviceName, sizeof request.serviceName) ||
                !terminated(request.displayName, sizeof request.displayName) ||
                !terminated(request.binaryPathName, sizeof request.binaryPathName) ||
                std::strcmp(request.serviceName, contract::ServiceName) != 0) {
                return 0;
            }
            held.service =
                createService(held.manager, request.serviceName, request.displayName, request.desiredAccess,
                              request.serviceType, ServiceDemandStart, ServiceErrorIgnore,
                              request.binaryPathName, nullptr, nullptr, nullptr, nullptr, nullptr);
            return held.service != nullptr;
        }
        case p::Op::StartService:
            return size == sizeof bare && held.service != nullptr && startService(held.service, 0, nullptr);
        case p::Op::StopService: {
            ServiceStatus status;
            return size == sizeof bare && held.service != nullptr &&
                   controlService(held.service, ServiceControlStop, &status);
        }
        case p::Op::DeleteService:
            // A second deletion is refused by the service itself; a registration that is not this service's
            // is never removed.
            return size == sizeof bare && held.service != nullptr && deleteService(held.service);
        case p::Op::CloseService:
            if (size != sizeof bare || held.service == nullptr) {
                return 0;
            }
            // A service closed while it still has changes stays the service manager's until the end.
            closeServiceHandle(held.service);
            held.service = nullptr;
            return 1;
        case p::Op::CloseManager:
            if (size != sizeof bare || held.manager == nullptr) {
                return 0;
            }
            closeServiceHandle(held.manager);
            held.manager = nullptr;
            return 1;
        case p::Op::DriverFileExists: {
            p::DriverFileExists request;
            // Asked between opening the manager and creating the service, as the program does.
            return read(message, size, request) && held.manager != nullptr &&
                   terminated(request.path, sizeof request.path) && asker &&
                   driverFileExists(request.path, *asker);
        }
        case p::Op::OpenDevice: {
            p::OpenDevice request;
            // The device is opened only after the program's service was registered, as the program does.
            if (!read(message, size, request) || held.service == nullptr || held.device != nullptr ||
                !terminated(request.fileName, sizeof request.fileName)) {
                return 0;
            }
            const DeviceHandle device = createFile(request.fileName, request.desiredAccess, 0, nullptr,
                                                   request.creationDisposition, 0, nullptr);
            if (device == invalidHandleValue()) {
                return 0;
            }
            held.device = device;
            return 1;
        }
        case p::Op::ControlDevice: {
            p::ControlDevice request;
            if (!read(message, size, request) || held.device == nullptr) {
                return 0;
            }
            std::uint32_t returned = 0;
            return deviceIoControl(held.device, request.controlCode, request.request, sizeof request.request,
                                   nullptr, 0, &returned, nullptr);
        }
        case p::Op::CloseDevice:
            if (size != sizeof bare || held.device == nullptr) {
                return 0;
            }
            closeHandle(held.device);
            held.device = nullptr;
            return 1;
        case p::Op::OpenCountingGroups:
        case p::Op::OpenSensorEvents:
            break;  // answered by serveCountingGroups and serveSensorEvents
    }
    return 0;
}

// The right a request needs: perf's events, or the register path for every other operation;
// nothing for an operation the contract does not know, which is refused as any malformed request is.
std::optional<contract::HelperRight> rightOf(p::Op op) {
    switch (op) {
        case p::Op::OpenCountingGroups:
        case p::Op::OpenSensorEvents:
            return contract::HelperRight::Perf;
        case p::Op::OpenManager:
        case p::Op::CreateService:
        case p::Op::StartService:
        case p::Op::StopService:
        case p::Op::DeleteService:
        case p::Op::CloseService:
        case p::Op::CloseManager:
        case p::Op::OpenDevice:
        case p::Op::ControlDevice:
        case p::Op::CloseDevice:
        case p::Op::DriverFileExists:
            return contract::HelperRight::Registers;
    }
    return std::nullopt;
}

// A request of the other right, refused in the shape its reply takes. The first is named on standard error
// (the window's), once: a window asks for nothing but its own right's requests.
bool refuseOtherRight(int channel, p::Op op, contract::HelperRight right, bool& named) {
    if (!named) {
        named = true;
        std::fputs(
            right == contract::HelperRight::Perf
                ? "kvt-helper: started for counting through perf (kvt-helper perf): the register path's "
                  "requests are refused\n"
                : "kvt-helper: started for the register path (kvt-helper msr): perf's events are "
                  "refused\n",
            stderr);
    }
    if (op == p::Op::OpenCountingGroups) {
        const p::CountingGroupsReply refusal;
        return ::send(channel, &refusal, sizeof refusal, MSG_NOSIGNAL) == sizeof refusal;
    }
    if (op == p::Op::OpenSensorEvents) {
        const p::SensorEventsReply refusal;
        return ::send(channel, &refusal, sizeof refusal, MSG_NOSIGNAL) == sizeof refusal;
    }
    const p::Reply refusal;
    return ::send(channel, &refusal, sizeof refusal, MSG_NOSIGNAL) == sizeof refusal;
}

// Undoes, in the program's own teardown order, whatever is left: the device first, since the kernel does
// not unload a module whose device is open; then every service's changes and registration.
void release(Held& held) {
    if (held.device != nullptr) {
        closeHandle(held.device);
    }
    finishServices();
    if (held.manager != nullptr) {
        closeServiceHandle(held.manager);
    }
    held = {};
}

}  // namespace

void serve(int channel, contract::HelperRight right) {
    ignoreCallerSignals();
    Held held;
    const std::optional<Peer> asker = peerOf(channel);
    // Counting groups and sensor events are bounded each on its own: one never crowds out the other.
    HandedOver handedOver;
    HandedOver sensorsHandedOver;
    // The PMUs as the kernel describes them, read afresh for each request: a module may add one meanwhile.
    const std::unique_ptr<platform::SysfsTree> sysfs = platform::folderTree(host::paths().sys);
    bool otherRightNamed = false;
    // Off the stack: the largest request is tens of KiB, and the caller's stack limit is inherited.
    std::vector<unsigned char> buffer(p::MaxRequest);
    unsigned char* const message = buffer.data();
    for (;;) {
        const ssize_t got = ::recv(channel, message, buffer.size(), MSG_TRUNC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // the program's side closed (an empty message reads the same)
        }
        // perf's events are answered with replies of their own, which carry the descriptors.
        p::Bare bare{};
        if (static_cast<std::size_t>(got) >= sizeof bare) {
            std::memcpy(&bare, message, sizeof bare);
        }
        if (const std::optional<contract::HelperRight> needs = rightOf(bare.op); needs && *needs != right) {
            if (!refuseOtherRight(channel, bare.op, right, otherRightNamed)) {
                break;
            }
            continue;
        }
        const std::size_t length = std::min(static_cast<std::size_t>(got), buffer.size() + 1);
        if (bare.op == p::Op::OpenCountingGroups) {
            if (!serveCountingGroups(channel, message, length, handedOver)) {
                break;
            }
            continue;
        }
        if (bare.op == p::Op::OpenSensorEvents) {
            if (!serveSensorEvents(channel, message, length, *sysfs, sensorsHandedOver)) {
                break;
            }
            continue;
        }
        p::Reply reply;
        if (static_cast<std::size_t>(got) <= buffer.size()) {
            reply.result = handle(held, asker, message, static_cast<std::size_t>(got));
        }
        if (::send(channel, &reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply) {
            break;
        }
    }
    release(held);
}

bool isPrivateChannel(int fd, std::optional<uid_t> pkexecUser) {
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        return false;
    }
    sockaddr_storage address{};
    socklen_t addressLength = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
        address.ss_family != AF_UNIX) {
        return false;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid <= 0) {
        return false;
    }
    // Started through pkexec: the channel's other end must belong to the user who asked for the helper.
    return !pkexecUser || *pkexecUser == peer.uid;
}

}  // namespace helper
