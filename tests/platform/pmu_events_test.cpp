// The PMUs' sysfs descriptions read into events: fixture trees as the kernel writes them, and the faults a
// tree can hold.
#include "platform/pmu_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Files = std::map<std::string, std::string>;

// Writes each entry of the map as a file, its key a path relative to the temporary folder and its
// value the file's text.
void writeTree(const support::TempDir& dir, const Files& files) {
    support::writeTree(dir.path(), files);
}

// Each PMU is a folder under this prefix holding its type number, an optional cpumask, a format/
// file per config term and an events/ file per event, with .scale and .unit files beside an energy
// event.
const std::string Dev = "bus/event_source/devices/";

// A client machine as its kernel describes it.
Files intelClient() {
    // msr has no cpumask, and smi is not among the events TreesToEvents expects, so the reader
    // takes only the events it looks for; the power PMU's event term is 8 bits wide where the
    // other PMUs' terms take the whole 64-bit word.
    return {
        {Dev + "msr/type", "10"},
        {Dev + "msr/format/event", "config:0-63"},
        {Dev + "msr/events/aperf", "event=0x01"},
        {Dev + "msr/events/mperf", "event=0x02"},
        {Dev + "msr/events/tsc", "event=0x00"},
        {Dev + "msr/events/smi", "event=0x04"},  // offered, not taken
        {Dev + "cstate_core/type", "21"},
        {Dev + "cstate_core/cpumask", "0-3"},
        {Dev + "cstate_core/format/event", "config:0-63"},
        {Dev + "cstate_core/events/c3-residency", "event=0x01"},
        {Dev + "cstate_core/events/c6-residency", "event=0x02"},
        {Dev + "cstate_core/events/c7-residency", "event=0x03"},
        {Dev + "cstate_pkg/type", "22"},
        {Dev + "cstate_pkg/cpumask", "0"},
        {Dev + "cstate_pkg/format/event", "config:0-63"},
        {Dev + "cstate_pkg/events/c2-residency", "event=0x00"},
        {Dev + "cstate_pkg/events/c10-residency", "event=0x06"},
        {Dev + "power/type", "23"},
        {Dev + "power/cpumask", "0,8"},
        {Dev + "power/format/event", "config:0-7"},
        {Dev + "power/events/energy-pkg", "event=0x02"},
        {Dev + "power/events/energy-pkg.scale", "2.3283064365386962890625e-10"},
        {Dev + "power/events/energy-pkg.unit", "Joules"},
        {Dev + "power/events/energy-ram", "event=0x03"},
        {Dev + "power/events/energy-ram.scale", "2.3283064365386962890625e-10"},
        {Dev + "power/events/energy-ram.unit", "Joules"},
    };
}

// One variation of intelClient: its changes are applied to a copy of the fixture, and both lists
// are then compared in full and in order.
struct Case {
    const char* name;
    Files changes;                      // replaced or added; an empty text removes the file
    std::vector<std::string> expected;  // "pmu/event type config scale unit"
    std::vector<std::string> problems;  // "pmu/event: reason" (event empty for the whole PMU)
};

// Renders an event in the form of Case::expected; %.17g prints enough digits to tell any two
// doubles apart, so the energy scale reads 2.3283064365386963e-10, a scale of exactly 1 reads 1,
// and an empty unit leaves a trailing space.
std::string describe(const platform::PmuEvent& e) {
    char scale[40];
    std::snprintf(scale, sizeof scale, "%.17g", e.scale);
    return e.pmu + "/" + e.name + " " + std::to_string(e.type) + " " + std::to_string(e.config) + " " +
           scale + " " + e.unit;
}

TEST(PmuEvents, TreesToEvents) {
    // The readout of the unchanged fixture, in the order the reader must give it: cstate_pkg's c2
    // coming before c10 is not the order of their file names as strings, and smi is absent
    // although its file is present.
    const std::vector<std::string> all = {
        "msr/aperf 10 1 1 ",
        "msr/mperf 10 2 1 ",
        "msr/tsc 10 0 1 ",
        "cstate_core/c3-residency 21 1 1 ",
        "cstate_core/c6-residency 21 2 1 ",
        "cstate_core/c7-residency 21 3 1 ",
        "cstate_pkg/c2-residency 22 0 1 ",
        "cstate_pkg/c10-residency 22 6 1 ",
        "power/energy-pkg 23 2 2.3283064365386963e-10 Joules",
        "power/energy-ram 23 3 2.3283064365386963e-10 Joules",
    };
    // Copies all without each entry that begins with one of the names, so "power/" drops a whole
    // PMU and "power/energy-pkg" drops a single event.
    const auto without = [&](std::vector<std::string> names) {
        std::vector<std::string> kept;
        for (const std::string& e : all) {
            bool drop = false;
            for (const std::string& n : names) {
                // rfind from position 0 tests only for a prefix; once an entry matches, drop stays
                // true.
                drop = drop || e.rfind(n, 0) == 0;
            }
            if (!drop) {
                kept.push_back(e);
            }
        }
        return kept;
    };
    // A PMU whose type file is gone counts as absent and gives a single PMU-level problem; a PMU
    // left with none of its events also gives one problem, not one per event; removing msr's only
    // format file still yields every event, with the event term then filling the whole config.
    const std::vector<Case> cases = {
        {"whole client", {}, all, {}},
        {"a virtual machine's msr PMU: tsc alone",
         {{Dev + "msr/events/aperf", ""}, {Dev + "msr/events/mperf", ""}},
         without({"msr/aperf", "msr/mperf"}),
         {"msr/aperf: the msr PMU offers no aperf here", "msr/mperf: the msr PMU offers no mperf here"}},
        {"a power PMU without package energy",
         {{Dev + "power/events/energy-pkg", ""},
          {Dev + "power/events/energy-pkg.scale", ""},
          {Dev + "power/events/energy-pkg.unit", ""}},
         without({"power/energy-pkg"}),
         {"power/energy-pkg: the power PMU offers no energy-pkg here"}},
        {"a virtual machine without PMUs",
         {{Dev + "msr/type", ""},
          {Dev + "cstate_core/type", ""},
          {Dev + "cstate_pkg/type", ""},
          {Dev + "power/type", ""}},
         {},
         {"msr/: no msr PMU: the kernel offers no busy clock (aperf, mperf) here",
          "cstate_core/: no cstate_core PMU: the kernel offers no core idle-state residency here",
          "cstate_pkg/: no cstate_pkg PMU: the kernel offers no package idle-state residency here",
          "power/: no power PMU: the kernel offers no package energy here"}},
        {"energy without its scale is left out",
         {{Dev + "power/events/energy-ram.scale", ""}},
         without({"power/energy-ram"}),
         {"power/energy-ram: no scale or unit: the size of an energy count is unknown"}},
        {"energy without its unit is left out",
         {{Dev + "power/events/energy-pkg.unit", ""}},
         without({"power/energy-pkg"}),
         {"power/energy-pkg: no scale or unit: the size of an energy count is unknown"}},
        {"a scale that is no number",
         {{Dev + "power/events/energy-pkg.scale", "2.3e-10J"}},
         without({"power/energy-pkg"}),
         {"power/energy-pkg: scale '2.3e-10J' is not a positive number"}},
        {"a scale of zero",
         {{Dev + "power/events/energy-pkg.scale", "0"}},
         without({"power/energy-pkg"}),
         {"power/energy-pkg: scale '0' is not a positive number"}},
        {"a malformed config",
         {{Dev + "msr/events/aperf", "event=0xzz"}},
         without({"msr/aperf"}),
         {"msr/aperf: config 'event=0xzz': 'event=0xzz' is not term=number"}},
        {"a config wider than its format",
         {{Dev + "power/events/energy-pkg", "event=0x102"}},
         without({"power/energy-pkg"}),
         {"power/energy-pkg: config 'event=0x102': term event's value does not fit its 8 bits"}},
        {"a term the PMU has no format for",
         {{Dev + "cstate_pkg/events/c2-residency", "event=0x00,umask=0x1"}},
         without({"cstate_pkg/c2"}),
         {"cstate_pkg/c2-residency: config 'event=0x00,umask=0x1': the PMU gives no format for term umask"}},
        {"no format folder: event takes the whole word", {{Dev + "msr/format/event", ""}}, all, {}},
        {"a type that is no number",
         {{Dev + "power/type", "power"}},
         without({"power/"}),
         {"power/: power PMU: its type 'power' is not a number"}},
        {"a package PMU without a cpumask",
         {{Dev + "cstate_pkg/cpumask", ""}},
         without({"cstate_pkg/"}),
         {"cstate_pkg/: cstate_pkg PMU: no processor to read it on (its cpumask cannot be read)"}},
        {"a PMU with none of the events taken",
         {{Dev + "cstate_pkg/events/c2-residency", ""}, {Dev + "cstate_pkg/events/c10-residency", ""}},
         without({"cstate_pkg/"}),
         {"cstate_pkg/: cstate_pkg PMU: none of its events is offered here"}},
    };
    // A fresh temporary folder per case, so no file from an earlier case's tree is left over.
    for (const Case& c : cases) {
        support::TempDir dir;
        Files files = intelClient();
        for (const auto& [path, text] : c.changes) {
            // Erasing a path the fixture lacks does nothing; under this rule no case can write an
            // empty file.
            if (text.empty()) {
                files.erase(path);
            } else {
                files[path] = text;
            }
        }
        writeTree(dir, files);
        const platform::PmuEvents read = platform::readPmuEvents(*platform::folderTree(dir.path()));
        std::vector<std::string> events;
        for (const platform::PmuEvent& e : read.events) {
            events.push_back(describe(e));
        }
        std::vector<std::string> problems;
        for (const platform::PmuProblem& p : read.problems) {
            // A PMU-wide problem has an empty event, so it reads as "power/: ...".
            problems.push_back(p.pmu + "/" + p.event + ": " + p.reason);
        }
        EXPECT_EQ(events, c.expected) << c.name;
        EXPECT_EQ(problems, c.problems) << c.name;
    }
}

// cstate_core's cpumask 0-3 expands to each processor in the range and power's 0,8 to its two
// entries; msr has no cpumask, and its events keep an empty readOn.
TEST(PmuEvents, ScopeAndTheProcessorsAPmuReadsOn) {
    support::TempDir dir;
    writeTree(dir, intelClient());
    const platform::PmuEvents read = platform::readPmuEvents(*platform::folderTree(dir.path()));
    const platform::PmuEvent* aperf = read.find("msr", "aperf");
    const platform::PmuEvent* c6 = read.find("cstate_core", "c6-residency");
    const platform::PmuEvent* energy = read.find("power", "energy-pkg");
    // find gives a null pointer for an event it did not read, so the test stops here before
    // dereferencing one.
    ASSERT_TRUE(aperf && c6 && energy);
    EXPECT_EQ(aperf->scope, platform::EventScope::Processor);
    EXPECT_TRUE(aperf->readOn.empty());
    EXPECT_EQ(c6->scope, platform::EventScope::Core);
    EXPECT_EQ(c6->readOn, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(energy->scope, platform::EventScope::Package);
    EXPECT_EQ(energy->readOn, (std::vector<int>{0, 8}));
    // problemOf returns an empty string for a PMU read without a problem.
    EXPECT_EQ(read.problemOf("power"), "");
}

// Worked examples: umask=0x01 goes to bits 8-15 as 0x100, plus event 0x3c, giving 0x13C; inv, with
// no value, sets its single bit 23 (0x800000); decimal 60 is read like 0x3c; split's value 0xA5 is
// cut across its two ranges, 5 into bits 0-3 and A into bits 32-35.
TEST(PmuEvents, ConfigsPlacedByTheirFormats) {
    const std::map<std::string, std::string> formats = {{"event", "config:0-7"},
                                                        {"umask", "config:8-15"},
                                                        {"inv", "config:23"},
                                                        {"split", "config:0-3,32-35"},
                                                        {"extra", "config1:0-31"}};
    struct Placed {
        const char* text;
        std::optional<std::uint64_t> config;
        const char* problem;
    };
    // A value too wide for its bits, a term placed in config1, a negative or missing number, a
    // term without a format and empty text each give no config and a reason.
    const std::vector<Placed> cases = {
        {"event=0x3c", 0x3C, ""},
        {"event=0x3c,umask=0x01", 0x13C, ""},
        {"event=60,umask=1,inv", 0x80013C, ""},
        {"split=0xA5", 0x0000000A00000005, ""},
        {"umask=0x100", std::nullopt, "term umask's value does not fit its 8 bits"},
        {"extra=1", std::nullopt, "term extra has the format 'config1:0-31', which is not a field of config"},
        {"event=", std::nullopt, "'event=' is not term=number"},
        {"event=-1", std::nullopt, "'event=-1' is not term=number"},
        {"cmask=1", std::nullopt, "the PMU gives no format for term cmask"},
        {"", std::nullopt, "empty"},
    };
    for (const Placed& c : cases) {
        std::string problem;
        // placeConfig reports its reason through the out-parameter, which stays empty on success.
        EXPECT_EQ(platform::placeConfig(c.text, formats, problem), c.config) << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
}

TEST(PmuEvents, ProcessorLists) {
    EXPECT_EQ(platform::parseProcessorList("0"), (std::vector<int>{0}));
    EXPECT_EQ(platform::parseProcessorList("0,8"), (std::vector<int>{0, 8}));
    EXPECT_EQ(platform::parseProcessorList("0-2,8-9"), (std::vector<int>{0, 1, 2, 8, 9}));
    // Unlike readProcessorList, this parser takes empty text as an empty list rather than as a
    // fault.
    EXPECT_EQ(platform::parseProcessorList(""), (std::vector<int>{}));
    // A backwards range, a dangling comma or dash and a negative number each give nullopt.
    for (const char* bad : {"3-1", "a", "0,", "-1", "0-"}) {
        EXPECT_EQ(platform::parseProcessorList(bad), std::nullopt) << bad;
    }
}

}  // namespace
