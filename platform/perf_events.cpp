/*
 * Turns an event-select word into the kernel's attributes for one of two generic hardware events,
 * and turns an errno from a refused open into text for the user. The texts that tell how to try
 * again use words kept in one function-local store, which setTryAgainWords replaces; until then
 * they are the defaults of TryAgainWords.
 */
#include "platform/perf_events.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "contract/helper_protocol.h"

namespace platform {

using contract::SelectEnable;
using contract::SelectOs;
using contract::SelectUser;

// Only the event byte and the USR, OS and EN bits may be set. For example, 0x3C with USR and EN
// gives cycles counted in user mode only (kernel and hypervisor excluded), starting at once; any
// other event byte gives nothing.
std::optional<perf_event_attr> eventAttributes(std::uint32_t eventSelect) {
    // Unit mask, edge detect, pin control, interrupt, AnyThread, invert and counter mask have no
    // counterpart among the kernel's generic events.
    if ((eventSelect & ~(0xFFu | SelectUser | SelectOs | SelectEnable)) != 0) {
        return std::nullopt;
    }
    perf_event_attr attr;
    // Every field not set below, bitfields included, must be 0.
    std::memset(&attr, 0, sizeof attr);
    // The kernel reads size to know which layout of the structure it was handed.
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    switch (eventSelect & 0xFFu) {
        case 0x3C:
            attr.config = PERF_COUNT_HW_CPU_CYCLES;
            break;
        case 0xC0:
            attr.config = PERF_COUNT_HW_INSTRUCTIONS;
            break;
        default:
            return std::nullopt;
    }
    // A read(2) of the leader then yields the member count, time enabled, time running and each
    // member's count, in that order, which is what the readers of the group decode.
    attr.read_format = PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
    const bool user = (eventSelect & SelectUser) != 0;
    const bool os = (eventSelect & SelectOs) != 0;
    attr.exclude_user = user ? 0u : 1u;
    // A hypervisor runs at privilege level 0 as well: it counts with the kernel or not at all.
    attr.exclude_kernel = os ? 0u : 1u;
    attr.exclude_hv = os ? 0u : 1u;
    // Without EN the event opens stopped and counts nothing until it is enabled.
    attr.disabled = (eventSelect & SelectEnable) != 0 ? 0u : 1u;
    return attr;
}

namespace {

TryAgainWords& tryAgain() {
    // Built on its first call, so a setTryAgainWords made during another file's static
    // initialisation still finds it constructed.
    static TryAgainWords words;
    return words;
}

}  // namespace

void setTryAgainWords(TryAgainWords words) {
    tryAgain() = std::move(words);
}

std::string openRefusal(int error, int processor) {
    const std::string cpu = "processor " + std::to_string(processor);
    switch (error) {
        // The one refusal whose text names no processor.
        case ENOENT:
            return NoHardwareCounters;
        case ENODEV:
            return "The kernel offers no performance counters on " + cpu +
                   ": it is offline, or has no counters the kernel knows.";
        case EOPNOTSUPP:
            return "The performance counters of " + cpu +
                   " cannot count this way (the kernel does not support it).\n" + tryAgain().bothModes +
                   " and " + tryAgain().again + ".";
        case EACCES:
        case EPERM:
            return "kvt may not count every program on " + cpu +
                   ": the kernel's perf_event_paranoid is above 0, and kvt has no CAP_PERFMON.\n"
                   "Allow it until the next boot with:\n"
                   "sudo sysctl kernel.perf_event_paranoid=0\n"
                   "kvt(1) says how to keep it, how to let kvt's helper open the events without a password, "
                   "and how to use the registers instead (--counters msr).";
        case EBUSY:
            return "The performance counters of " + cpu +
                   " are held by another program for itself alone.\nEnd that program and " +
                   tryAgain().again + ".";
        case EINVAL:
            return "The kernel cannot count unhalted cycles and retired instructions together on " + cpu +
                   " (too few performance counters?).";
        case EMFILE:
        case ENFILE:
            return "Too many open files to count the processor's events.";
        // Any errno not listed here falls back to the library's own description of it.
        default:
            return "The kernel refused to count the events of " + cpu + ": " + std::strerror(error) + ".";
    }
}

}  // namespace platform
