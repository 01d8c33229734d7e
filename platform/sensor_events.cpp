// Who opens a sensor event: this process where the kernel lets it, kvt's helper where it refuses this
// process for want of permission, except the energy PMU's, which only this process may open.
#include "platform/sensor_events.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Only these two errors pass an ask to the helper; any other error stays as the kernel gave it.
bool refusedPermission(const OpenedEvent& opened) {
    return opened.error == EACCES || opened.error == EPERM;
}

// Null when the ask's indexes fall outside knownPmus() or this machine's PMU description lacks the
// event; the caller turns null into ENOENT.
const PmuEvent* describedEvent(const PmuEvents& events, const SensorEventAsk& ask) {
    const std::vector<KnownPmu>& known = knownPmus();
    if (ask.pmu >= known.size() || ask.event >= known[ask.pmu].events.size()) {
        return nullptr;
    }
    return events.find(known[ask.pmu].name, known[ask.pmu].events[ask.event]);
}

// True only for an ask whose PMU index names EnergyPmu; an index out of range is not energy.
bool energyAsk(const SensorEventAsk& ask) {
    return ask.pmu < knownPmus().size() && std::strcmp(knownPmus()[ask.pmu].name, EnergyPmu) == 0;
}

}  // namespace

std::optional<std::vector<OpenedEvent>> PerfHelper::openSensorEvents(
    const std::vector<SensorEventAsk>& asks) {
    (void)asks;
    return std::nullopt;
}

// A search by exact name. The first match fills the ask's pmu and event and leaves its processor
// as it was.
bool knownPlace(const std::string& pmu, const std::string& event, SensorEventAsk& ask) {
    const std::vector<KnownPmu>& known = knownPmus();
    for (std::size_t p = 0; p < known.size(); ++p) {
        if (pmu != known[p].name) {
            continue;
        }
        for (std::size_t e = 0; e < known[p].events.size(); ++e) {
            if (event == known[p].events[e]) {
                ask.pmu = static_cast<std::uint8_t>(p);
                ask.event = static_cast<std::uint8_t>(e);
                return true;
            }
        }
    }
    return false;
}

perf_event_attr sensorEventAttributes(const PmuEvent& event) {
    // Zero-initialised, so the event is not disabled and counts from the moment it opens, and
    // read_format 0 makes a read give one 64-bit count.
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = event.type;
    attr.config = event.config;
    return attr;
}

std::vector<OpenedEvent> openSensorEvents(PerfKernel& kernel, PerfHelper* helper, const PmuEvents& events,
                                          const std::vector<SensorEventAsk>& asks) {
    // One result for each ask, in the same order, so a caller's index into asks is an index into
    // the result.
    std::vector<OpenedEvent> opened(asks.size());
    std::vector<SensorEventAsk> refused;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        const PmuEvent* event = describedEvent(events, asks[i]);
        if (event == nullptr) {
            opened[i].error = ENOENT;
            continue;
        }
        // A pid of -1 on a given processor counts CPU-wide, and a group of -1 keeps each event
        // alone.
        const int fd =
            kernel.open(sensorEventAttributes(*event), -1, asks[i].processor, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd >= 0) {
            opened[i].fd = fd;
        } else {
            // The kernel's open reports failure as a negative errno, stored here as positive.
            opened[i].error = -fd;
            if (refusedPermission(opened[i]) && !energyAsk(asks[i])) {
                refused.push_back(asks[i]);
            }
        }
    }
    // With nothing refused, or no helper, permission refusals stay as errors.
    if (refused.empty() || helper == nullptr) {
        return opened;
    }
    const std::optional<std::vector<OpenedEvent>> granted = helper->openSensorEvents(refused);
    // An answer that is missing or of the wrong length cannot be matched to the asks, so it is
    // dropped whole, with whatever the helper did open closed.
    if (!granted || granted->size() != refused.size()) {
        if (granted) {
            closeSensorEvents(kernel, *granted);
        }
        return opened;  // the kernel's own refusal says what to do
    }
    // The same test as the first loop picks the same asks in the same order, so the helper's n-th
    // answer belongs to the n-th refused ask.
    std::size_t next = 0;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        if (refusedPermission(opened[i]) && !energyAsk(asks[i])) {
            opened[i] = (*granted)[next++];
            opened[i].byHelper = true;
        }
    }
    return opened;
}

// Entries without a descriptor (refused, or ENOENT) are skipped.
void closeSensorEvents(PerfKernel& kernel, const std::vector<OpenedEvent>& opened) {
    for (const OpenedEvent& event : opened) {
        if (event.fd >= 0) {
            kernel.close(event.fd);
        }
    }
}

}  // namespace platform
