// The simulated machine's shape: KVT_SIM_TOPOLOGY's text, the default of two threads a core in one package,
// and the numbering Linux gives an Intel machine's threads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_counters.h"
#include "platform/topology.h"

namespace {

// Appends each place in the order given, a space before every place but the first, as
// "processor:package/core/thread", or "processor:-" when known() is false; for example {0,0,0,0}
// then {1,0,0,1} gives "0:0/0/0 1:0/0/1".
std::string placesText(const std::vector<platform::ProcessorPlace>& places) {
    std::string text;
    for (const platform::ProcessorPlace& p : places) {
        text += (text.empty() ? "" : " ") + std::to_string(p.processor) + ':';
        text += p.known() ? std::to_string(p.package) + '/' + std::to_string(p.core) + '/' +
                                std::to_string(p.thread)
                          : "-";
    }
    return text;
}

TEST(SimTopology, KvtSimTopologyNamesPackagesCoresAndThreads) {
    struct Case {
        const char* text;
        std::optional<sim::MachineShape> shape;
    } cases[] = {
        {nullptr, sim::MachineShape{}},
        {"", sim::MachineShape{}},
        {"1x1x1", sim::MachineShape{1, 1, 1}},
        {"2x8x2", sim::MachineShape{2, 8, 2}},
        {"1x64x4", sim::MachineShape{1, 64, 4}},
        {"256x1x1", sim::MachineShape{256, 1, 1}},
        {"1x129x2", std::nullopt},  // 258 processors
        {"0x4x2", std::nullopt},
        {"2x4", std::nullopt},
        {"2x4x2x1", std::nullopt},
        {"2X4X2", std::nullopt},
        {"2x4x", std::nullopt},
        {" 2x4x2", std::nullopt},
        {"2x-4x2", std::nullopt},
        {"2x99999999999x2", std::nullopt},
    };
    // The cases expect unset and empty text to give the default shape, and other text to be
    // exactly three positive numbers joined by a lowercase x with nothing around them. A product
    // over 256 processors is refused (1x129x2 is 258), while 256x1x1 is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
        const std::optional<sim::MachineShape> shape = sim::machineShapeNamed(c.text);
        // This is an ASSERT because the checks below dereference both optionals, which is only
        // valid once both are known to hold a value.
        ASSERT_EQ(shape.has_value(), c.shape.has_value());
        if (shape) {
            EXPECT_EQ(shape->packages, c.shape->packages);
            EXPECT_EQ(shape->cores, c.shape->cores);
            EXPECT_EQ(shape->threads, c.shape->threads);
        }
    }
}

TEST(SimTopology, ProcessorsAreNumberedFirstThreadsFirstPackageByPackage) {
    struct Case {
        int count;
        sim::MachineShape shape;
        const char* places;  // in processor order
    } cases[] = {
        {1, {}, "0:0/0/0"},
        {2, {}, "0:0/0/0 1:0/0/1"},
        {3, {}, "0:0/0/0 1:0/1/0 2:0/0/1"},
        {8, {}, "0:0/0/0 1:0/1/0 2:0/2/0 3:0/3/0 4:0/0/1 5:0/1/1 6:0/2/1 7:0/3/1"},
        {8, {2, 2, 2}, "0:0/0/0 1:0/1/0 2:1/0/0 3:1/1/0 4:0/0/1 5:0/1/1 6:1/0/1 7:1/1/1"},
        {4, {2, 2, 1}, "0:0/0/0 1:0/1/0 2:1/0/0 3:1/1/0"},
        {3, {1, 1, 2}, "0:0/0/0 1:0/0/1 2:-"},  // one beyond the shape, online later
    };
    // Places are listed by processor number. With the default shape and 8 processors, 0 to 3 are
    // thread 0 of cores 0 to 3 and 4 to 7 are their second threads. With {2,2,2}, the first
    // threads go package by package (0 and 1 in package 0, 2 and 3 in package 1), then the second
    // threads follow in the same order. A shape of {1,1,2} holds two processors, so processor 2 is
    // unknown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(placesText(sim::shapedPlaces(c.count, c.shape)), c.places);
    }
}

TEST(SimTopology, TheMachinesTopologyGroupsThreadsOfACoreAndFollowsItsShape) {
    // Resetting before and after makes the test start from, and leave behind, the simulated
    // machine's reset state instead of the shape set here.
    sim::resetCounters();
    sim::setMachineShape({2, 2, 2});
    EXPECT_EQ(sim::processorCount(), 8);
    // processorTopology orders by package, then core, then thread, so processor 4, core 0's second
    // thread, follows processor 0.
    EXPECT_EQ(placesText(platform::processorTopology()),
              "0:0/0/0 4:0/0/1 1:0/1/0 5:0/1/1 2:1/0/0 6:1/0/1 3:1/1/0 7:1/1/1");
    sim::setProcessorCount(4);  // back to the default shape
    EXPECT_EQ(placesText(platform::processorTopology()), "0:0/0/0 2:0/0/1 1:0/1/0 3:0/1/1");
    sim::resetCounters();
}

}  // namespace
