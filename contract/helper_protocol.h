// What kvt and its privileged helper agree on, and all they share: the names of the driver's service and
// device, the registers and the one write request the device takes, the access rights and codes of the
// service manager's calls, the two rights the helper is started for, and the messages on the private channel
// between the two processes (a SOCK_SEQPACKET socket pair: one message a request, one message its reply).
// Each request is one of the program's own calls to the service manager or the msr device, with the
// arguments the helper needs; the helper answers each with the call's result. The device handle is the
// channel, the control request its message. One more request opens perf's counting events for the window and
// answers with their descriptors, and one more the sensor PMUs' events. Plain declarations only: nothing here
// is compiled into either side.
#pragma once

#include <cstdint>

namespace contract {

// --- The driver ------------------------------------------------------------------------------------------
inline constexpr char DriverFile[] = "msr.sys";
inline constexpr char DeviceName[] = "\\\\.\\msr";  // \\.\msr
inline constexpr char ServiceName[] = "MSR";
inline constexpr char ServiceDisplayName[] = "MSR Interface";

// Write a model-specific register: FILE_DEVICE_UNKNOWN, function 0x801, METHOD_BUFFERED, FILE_READ_ACCESS.
constexpr std::uint32_t IOCTL_WRITE_MSR = 0x226004;

// The registers the program writes: the two general-purpose counters and their event selects.
constexpr std::uint32_t IA32_PMC0 = 0xC1;
constexpr std::uint32_t IA32_PMC1 = 0xC2;
constexpr std::uint32_t IA32_PERFEVTSEL0 = 0x186;
constexpr std::uint32_t IA32_PERFEVTSEL1 = 0x187;

// IA32_PERFEVTSELx: the event in bits 0-7, USR (bit 16), OS (bit 17), EN (bit 22). The program counts two
// events, with unit mask 0 and EN always set.
constexpr std::uint32_t SelectUser = 1u << 16;
constexpr std::uint32_t SelectOs = 1u << 17;
constexpr std::uint32_t SelectEnable = 1u << 22;
constexpr std::uint8_t EventUnhaltedCycles = 0x3C;
constexpr std::uint8_t EventInstructionsRetired = 0xC0;

constexpr std::uint32_t eventSelectWord(std::uint8_t event, bool userMode, bool osMode) {
    return event | (userMode ? SelectUser : 0u) | (osMode ? SelectOs : 0u) | SelectEnable;
}

// --- The helper's two rights ------------------------------------------------------------------------------
// kvt-helper is started for one right, named by its one argument, and serves that right's requests alone:
// counting every program through perf (OpenCountingGroups, OpenSensorEvents), or the register path (every
// other request: the service manager, the driver-file test and the msr device). Under pkexec the argument
// chooses the polkit action that authorises the helper, so each right is authorised on its own.
enum class HelperRight { Perf, Registers };

constexpr const char* helperRightName(HelperRight right) {
    return right == HelperRight::Perf ? "perf" : "msr";
}

// --- The service manager's and the device's calls ----------------------------------------------------
constexpr std::uint32_t ScManagerConnect = 0x0001;
constexpr std::uint32_t ScManagerCreateService = 0x0002;
constexpr std::uint32_t ScManagerAllAccess = 0xF003F;

constexpr std::uint32_t ServiceStart = 0x0010;
constexpr std::uint32_t ServiceStop = 0x0020;
constexpr std::uint32_t Delete = 0x10000;

constexpr std::uint32_t ServiceKernelDriver = 1;
constexpr std::uint32_t ServiceDemandStart = 3;
constexpr std::uint32_t ServiceErrorIgnore = 0;

constexpr std::uint32_t ServiceControlStop = 1;
constexpr std::uint32_t ServiceStopped = 1;  // a service status's current state

struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

constexpr std::uint32_t GenericRead = 0x80000000u;
constexpr std::uint32_t GenericWrite = 0x40000000u;
constexpr std::uint32_t OpenExisting = 3;

// --- The channel's messages ------------------------------------------------------------------------------
namespace protocol {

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
    DriverFileExists,
    OpenCountingGroups,
    OpenSensorEvents,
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

// The file test of the driver image, made where the image is opened: the window of `sudo kvt` runs as the
// user and may not see into a folder that root can. The path is absolute and names a file called
// DriverFile; the result is non-zero when a regular file (not a link) is there and whoever made the
// channel may search every folder on the way to it.
struct DriverFileExists {
    Op op = Op::DriverFileExists;
    char path[MaxPath] = {};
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

// The counting events of perf, for a window that may not open them itself: on each listed processor (each
// at most once) a group CPU-wide (pid -1), its leader counting what leaderSelect asks for and, unless
// memberSelect is 0, a member counting what memberSelect asks for. Each word is an event-select word as the
// registers take it (event 0x3C or 0xC0, unit mask 0, USR, OS and EN), and the events are the ones the
// window would open for it. Nothing else can be asked for.
constexpr std::uint32_t MaxCountingProcessors = 1024;

struct OpenCountingGroups {
    Op op = Op::OpenCountingGroups;
    std::uint32_t leaderSelect = 0;
    std::uint32_t memberSelect = 0;
    std::uint32_t count = 0;  // processors listed
    std::uint32_t processors[MaxCountingProcessors] = {};
};

// The answer to OpenCountingGroups comes in messages of this size, one for every GroupsPerReply processors
// in the order asked, and no other reply. A message carries, as SCM_RIGHTS, the descriptors of its groups
// that opened (error 0): each leader followed by its member, in order. A refused request is one message
// with result 0 and no groups.
constexpr std::uint32_t GroupsPerReply = 64;  // two descriptors each: well within what one message carries

struct CountingGroup {
    std::int32_t processor = -1;
    std::int32_t error = 0;  // the kernel's errno for this processor's group, or 0
};

struct CountingGroupsReply {
    std::int32_t result = 0;  // non-zero: the request was accepted
    std::uint32_t count = 0;  // groups in this message
    CountingGroup groups[GroupsPerReply] = {};
};

// The sensor PMUs' events (the busy clock and idle-state residency) for a window that may not open them
// itself: each opened alone, CPU-wide (pid -1), on its processor. An entry names the PMU and the event by
// their places in the list of PMUs both sides share (platform::knownPmus()), never by a type or config: the
// helper takes those from its own reading of the PMUs in /sys. Only the msr, cstate_core and cstate_pkg
// PMUs' events are opened, each (PMU, event, processor) at most once, a core's or a package's event only on
// a processor its PMU reads it on (its cpumask); the power PMU's never (energy readings are a side channel).
// One bad entry refuses the whole request.
// Eight a processor: the msr PMU's three and a core's four on every processor, with room for each
// package's seven.
constexpr std::uint32_t MaxSensorEvents = 8 * MaxCountingProcessors;

struct SensorEvent {
    std::uint8_t pmu = 0;        // place in platform::knownPmus()
    std::uint8_t event = 0;      // place in that PMU's events
    std::uint16_t reserved = 0;  // 0
    std::uint32_t processor = 0;
};

struct OpenSensorEvents {
    Op op = Op::OpenSensorEvents;
    std::uint32_t count = 0;  // entries listed
    SensorEvent events[MaxSensorEvents] = {};
};

// The answer to OpenSensorEvents comes in messages of this size, one for every EventsPerReply entries in
// the order asked, and no other reply. A message carries, as SCM_RIGHTS, the descriptors of its events
// that opened (error 0), in order. A refused request is one message with result 0 and no events.
constexpr std::uint32_t EventsPerReply = 128;  // one descriptor each: well within what one message carries

struct SensorEventAnswer {
    SensorEvent asked;       // the entry answered, as asked
    std::int32_t error = 0;  // the kernel's errno for this event, or 0
};

struct SensorEventsReply {
    std::int32_t result = 0;  // non-zero: the request was accepted
    std::uint32_t count = 0;  // events in this message
    SensorEventAnswer events[EventsPerReply] = {};
};

// The largest request; anything longer is refused unread.
constexpr std::uint32_t MaxRequest = sizeof(OpenSensorEvents);
static_assert(MaxRequest >= sizeof(CreateService) && MaxRequest >= sizeof(OpenCountingGroups));

}  // namespace protocol
}  // namespace contract
