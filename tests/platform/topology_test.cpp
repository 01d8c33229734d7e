// The machine's shape from the kernel's topology files: fixtures of the sysfs folders of real machine
// kinds, and the order the Processors window groups its rows by.
#include "platform/topology.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// One processor's topology folder: each file's text, or nullptr where the file is missing. A processor
// whose `package` is nullptr has no topology folder at all (the kernel removes it while it is offline).
struct Files {
    // Each field is written into the file of that name with a line feed added; the siblings texts
    // in the cases carry their own.
    const char* package;
    const char* core;
    const char* threadSiblings;
    // Defaults to nullptr, so three-value cases write no core_cpus_list, as older kernels lay out
    // the folder.
    const char* coreCpus = nullptr;
};

// The places, ordered, as "processor:package/core/thread", unknown as "processor:-".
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

// Places come out ordered by package, then by core number (gaps kept, so core 2 comes before core
// 8), then by a thread's rank in its core's siblings list. Processors whose package or core is
// missing, negative or not a number come last, in processor order.
TEST(Topology, TheKernelsFilesOfEachKindOfMachineGiveThePlacesInPackageCoreAndThreadOrder) {
    struct Case {
        const char* what;
        std::vector<Files> processors;
        // The expected text. In the last case, processor 0's list "1" leaves out 0 and processor
        // 1's list is garbage, yet each is thread 0 of its own core.
        const char* places;
    } cases[] = {
        {"one package, threads of a core numbered half the machine apart",
         {{"0", "0", "0,4\n"},
          {"0", "1", "1,5\n"},
          {"0", "2", "2,6\n"},
          {"0", "3", "3,7\n"},
          {"0", "0", "0,4\n"},
          {"0", "1", "1,5\n"},
          {"0", "2", "2,6\n"},
          {"0", "3", "3,7\n"}},
         "0:0/0/0 4:0/0/1 1:0/1/0 5:0/1/1 2:0/2/0 6:0/2/1 3:0/3/0 7:0/3/1"},
        {"two packages, sibling threads side by side, core numbers with gaps, package 1 numbered first",
         {{"1", "0", "0-1\n"},
          {"1", "0", "0-1\n"},
          {"1", "4", "2-3\n"},
          {"1", "4", "2-3\n"},
          {"0", "8", "4-5\n"},
          {"0", "8", "4-5\n"},
          {"0", "2", "6-7\n"},
          {"0", "2", "6-7\n"}},
         "6:0/2/0 7:0/2/1 4:0/8/0 5:0/8/1 0:1/0/0 1:1/0/1 2:1/4/0 3:1/4/1"},
        {"no second threads: each core lists itself",
         {{"0", "0", "0\n"}, {"0", "1", "1\n"}, {"0", "2", "2\n"}},
         "0:0/0/0 1:0/1/0 2:0/2/0"},
        {"a newer kernel: the core's threads in core_cpus_list only",
         {{"0", "0", nullptr, "0,2\n"},
          {"0", "1", nullptr, "1,3\n"},
          {"0", "0", nullptr, "0,2\n"},
          {"0", "1", nullptr, "1,3\n"}},
         "0:0/0/0 2:0/0/1 1:0/1/0 3:0/1/1"},
        {"an offline processor without its folder, one the kernel places nowhere, one with garbage: last",
         {{"0", "0", "0,2\n"},
          {nullptr, nullptr, nullptr},
          {"0", "0", "0,2\n"},
          {"-1", "0", "3\n"},
          {"0", "one", "4\n"},
          {"0", "1", "5\n"}},
         "0:0/0/0 2:0/0/1 5:0/1/0 1:- 3:- 4:-"},
        {"a thread missing from its own siblings list counts as its core's only one",
         {{"0", "0", "1\n"}, {"0", "1", "garbage\n"}},
         "0:0/0/0 1:0/1/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir sys;
        for (std::size_t n = 0; n < c.processors.size(); ++n) {
            const Files& f = c.processors[n];
            // The folder is cpuN/topology under the temporary root, N being the index in the case,
            // so the reader sees it as processor N.
            const std::string folder = sys / ("cpu" + std::to_string(n) + "/topology");
            if (f.package == nullptr) {
                // Only cpuN is made, without a topology folder, like an offline processor.
                std::filesystem::create_directories(sys / ("cpu" + std::to_string(n)));
                continue;
            }
            std::filesystem::create_directories(folder);
            support::writeFile(folder + "/physical_package_id", std::string(f.package) + "\n");
            support::writeFile(folder + "/core_id", std::string(f.core) + "\n");
            if (f.threadSiblings != nullptr) {
                support::writeFile(folder + "/thread_siblings_list", f.threadSiblings);
            }
            if (f.coreCpus != nullptr) {
                support::writeFile(folder + "/core_cpus_list", f.coreCpus);
            }
        }
        const std::vector<platform::ProcessorPlace> places =
            platform::readProcessorTopology(sys.path(), static_cast<int>(c.processors.size()));
        EXPECT_EQ(placesText(places), c.places);
    }
}

// placesByProcessor indexes places by processor number. The result is as long as the highest
// number plus one, and each number with no place is filled as unknown.
TEST(Topology, ProcessorsAreLookedUpByNumber) {
    const std::vector<platform::ProcessorPlace> places = {{4, 0, 0, 1}, {0, 0, 0, 0}, {2, -1, -1, -1}};
    const std::vector<platform::ProcessorPlace> byNumber = platform::placesByProcessor(places);
    // Size 5 comes from the highest processor, 4; numbers 1 and 3 are gaps, and 2 is unknown as
    // given.
    ASSERT_EQ(byNumber.size(), 5u);
    EXPECT_EQ(placesText(byNumber), "0:0/0/0 1:- 2:- 3:- 4:0/0/1");
}

}  // namespace
