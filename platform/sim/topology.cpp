// The simulated machine's shape: packages, cores and threads, numbered as Linux numbers an Intel machine's.
#include <charconv>
#include <mutex>
#include <string_view>

#include "platform/sim/machine_model.h"
#include "platform/topology.h"

namespace sim {

// Parses three whole numbers joined by 'x', in the order of MachineShape's fields, as "2x4x2"
// gives {2, 4, 2}. A null or empty text gives the default shape. Any other fault gives nothing: a
// missing or extra 'x', a part out of range, or trailing text.
std::optional<MachineShape> machineShapeNamed(const char* text) {
    if (text == nullptr || *text == '\0') {
        return MachineShape{};
    }
    std::string_view rest(text);
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (rest.empty() || rest.front() != 'x') {
                return std::nullopt;
            }
            rest.remove_prefix(1);
        }
        // Each part must start with a digit, which turns away a '-' that from_chars would
        // otherwise accept.
        if (rest.empty() || rest.front() < '0' || rest.front() > '9') {
            return std::nullopt;
        }
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parts[i]);
        // Each part lies in 1 to MaxSimulatedProcessors; the whole shape's count is checked after
        // all three are read.
        if (error != std::errc() || parts[i] < 1 || parts[i] > MaxSimulatedProcessors) {
            return std::nullopt;
        }
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
    const MachineShape shape{parts[0], parts[1], parts[2]};
    if (!rest.empty() || shape.processors() > MaxSimulatedProcessors) {
        return std::nullopt;
    }
    return shape;
}

// The default shape is one package of (count + 1) / 2 cores with two threads each. Numbering puts
// every core's first thread before any second thread. With two packages of four cores, processor 5
// is package 1, core 1, thread 0, and processor 9 is package 0, core 1, thread 1. Processors
// beyond the shape keep an unknown place.
std::vector<platform::ProcessorPlace> shapedPlaces(int count, const MachineShape& given) {
    MachineShape shape = given;
    if (shape.isDefault()) {
        shape = {1, count > 1 ? (count + 1) / 2 : 1, 2};
    }
    const int firstThreads = shape.packages * shape.cores;  // the processors of each thread's round
    std::vector<platform::ProcessorPlace> places;
    for (int processor = 0; processor < count; ++processor) {
        platform::ProcessorPlace place;
        place.processor = processor;
        if (processor < shape.processors()) {
            place.thread = processor / firstThreads;
            place.package = processor % firstThreads / shape.cores;
            place.core = processor % firstThreads % shape.cores;
        }
        places.push_back(place);
    }
    return places;
}

// Powers on one processor for the default shape, else the shape's count, under the machine's
// mutex; only then is the shape stored.
void setMachineShape(const MachineShape& shape) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.powerOn(shape.isDefault() ? 1 : shape.processors());
    m.shape = shape;
}

}  // namespace sim

namespace platform {

std::vector<ProcessorPlace> processorTopology() {
    sim::Machine& m = sim::machine();
    std::vector<ProcessorPlace> places;
    {
        const std::lock_guard lock(m.mutex);
        // The count is taken from the powered-on cores; sorting happens after the lock is
        // released.
        places = sim::shapedPlaces(static_cast<int>(m.cores.size()), m.shape);
    }
    orderPlaces(places);
    return places;
}

}  // namespace platform
