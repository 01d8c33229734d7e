#include "helper/sensor_events_answer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "contract/helper_protocol.h"
#include "helper/host.h"
#include "platform/pmu_events.h"
#include "platform/sensor_events.h"

namespace helper {
namespace {

namespace p = contract::protocol;

// The PMUs whose events the helper opens: the busy clock and idle-state residency. Never the power PMU:
// energy readings are a side channel, which the kernel keeps to root (its powercap energy files).
constexpr const char* OpenedPmus[] = {"msr", "cstate_core", "cstate_pkg"};

// Open at once on one channel, per possible processor: the msr PMU's three events, a core's four and a
// package's seven, as if each processor were its own core and package. The window never holds more; a
// client asking for more would only tie up kernel memory opened with root's rights.
constexpr std::size_t SensorEventsPerProcessor = 3 + 4 + 7;
static_assert(p::EventsPerReply <= MaxDescriptorsPerReply);

bool opened(const char* pmu) {
    return std::any_of(std::begin(OpenedPmus), std::end(OpenedPmus),
                       [&](const char* name) { return std::strcmp(name, pmu) == 0; });
}

// Each entry's description in sysfs, in the order asked; nothing when any entry is refused.
std::optional<std::vector<const platform::PmuEvent*>> described(const p::OpenSensorEvents& request,
                                                                const platform::PmuEvents& events,
                                                                const HandedOver& handedOver) {
    std::optional<std::vector<int>> possible = host::processorList("possible");
    if (!possible) {
        return std::nullopt;
    }
    std::sort(possible->begin(), possible->end());
    if (handedOver.open() + request.count > SensorEventsPerProcessor * possible->size()) {
        return std::nullopt;
    }
    const std::vector<platform::KnownPmu>& known = platform::knownPmus();
    std::vector<const platform::PmuEvent*> found;
    std::vector<std::uint64_t> keys;
    for (std::uint32_t i = 0; i < request.count; ++i) {
        const p::SensorEvent& asked = request.events[i];
        if (asked.reserved != 0 || asked.pmu >= known.size() || !opened(known[asked.pmu].name) ||
            asked.event >= known[asked.pmu].events.size() ||
            asked.processor > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
            !std::binary_search(possible->begin(), possible->end(), static_cast<int>(asked.processor))) {
            return std::nullopt;
        }
        // The type and config are the helper's own reading's, and so is where a core or package is read.
        const platform::PmuEvent* event =
            events.find(known[asked.pmu].name, known[asked.pmu].events[asked.event]);
        const int cpu = static_cast<int>(asked.processor);
        if (event == nullptr ||
            (!event->readOn.empty() &&
             std::find(event->readOn.begin(), event->readOn.end(), cpu) == event->readOn.end())) {
            return std::nullopt;
        }
        found.push_back(event);
        keys.push_back(std::uint64_t{asked.pmu} << 40 | std::uint64_t{asked.event} << 32 | asked.processor);
    }
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
        return std::nullopt;
    }
    return found;
}

bool refuse(int channel) {
    const p::SensorEventsReply refusal;
    return sendHandingOver(channel, &refusal, sizeof refusal, {});
}

}  // namespace

bool serveSensorEvents(int channel, const unsigned char* message, std::size_t size,
                       const platform::SysfsTree& sysfs, HandedOver& handedOver) {
    auto request = std::make_unique<p::OpenSensorEvents>();
    if (size != sizeof *request) {
        return refuse(channel);
    }
    std::memcpy(request.get(), message, sizeof *request);
    if (request->count == 0 || request->count > p::MaxSensorEvents) {
        return refuse(channel);
    }
    const platform::PmuEvents events = platform::readPmuEvents(sysfs);
    const std::optional<std::vector<const platform::PmuEvent*>> asked =
        described(*request, events, handedOver);
    if (!asked) {
        return refuse(channel);
    }
    // A message at a time: the helper holds no more than one message's descriptors.
    for (std::uint32_t first = 0; first < request->count; first += p::EventsPerReply) {
        p::SensorEventsReply reply;
        reply.result = 1;
        reply.count = std::min(p::EventsPerReply, request->count - first);
        std::vector<int> descriptors;
        for (std::uint32_t i = 0; i < reply.count; ++i) {
            p::SensorEventAnswer& answer = reply.events[i];
            answer.asked = request->events[first + i];
            const int fd = host::perfOpen()(platform::sensorEventAttributes(*(*asked)[first + i]),
                                            static_cast<int>(answer.asked.processor), -1);
            if (fd >= 0) {
                descriptors.push_back(fd);
            } else {
                answer.error = errno != 0 ? errno : EIO;
            }
        }
        if (!handOver(channel, &reply, sizeof reply, descriptors, handedOver)) {
            return false;
        }
    }
    return true;
}

}  // namespace helper
