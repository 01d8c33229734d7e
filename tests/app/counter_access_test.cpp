// The choice of counter access: --counters on the command line, each program's default, and the
// processor gate that each way applies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "msr/counter_access.h"
#include "platform/sim/sim_machine.h"

namespace {

using msr::CounterAccess;

// The fourth field of ProgramText is the program's default access: kvt takes perf and kvt-sim msr
// when --counters is absent. Either spelling of --counters overrides the default, also after
// another option, and the help lists it.
TEST(CountersOption, ChoosesTheWayOrTheProgramsDefault) {
    const app::ProgramText kvt{"kvt", "Counts.", "Drivers.", CounterAccess::Perf};
    const app::ProgramText sim{"kvt-sim", "Counts.", "Drivers.", CounterAccess::Msr};
    const struct {
        const app::ProgramText* program;
        std::vector<std::string> arguments;
        CounterAccess chosen;
    } cases[] = {
        {&kvt, {}, CounterAccess::Perf},
        {&sim, {}, CounterAccess::Msr},
        {&kvt, {"--counters", "msr"}, CounterAccess::Msr},
        {&kvt, {"--counters=perf"}, CounterAccess::Perf},
        {&sim, {"--counters", "perf"}, CounterAccess::Perf},
        {&sim, {"--log", "a.csv", "--counters=msr"}, CounterAccess::Msr},
    };
    for (const auto& c : cases) {
        const app::CommandLine line = app::parseCommandLine(*c.program, c.arguments);
        ASSERT_TRUE(line.run) << line.errors;
        // The program name and argument count identify a failing case.
        EXPECT_EQ(line.options.counters, c.chosen) << c.program->name << ' ' << c.arguments.size();
    }
    EXPECT_NE(app::parseCommandLine(kvt, {"--help"}).output.find("--counters <access>"), std::string::npos);
}

// Values are matched case by case, so PERF is refused, and an empty value is quoted as ''. Only
// the start of the error text is compared, leaving the --help line after it unchecked.
TEST(CountersOption, AnyOtherValueIsAMistake) {
    const app::ProgramText kvt{"kvt", "Counts.", "Drivers.", CounterAccess::Perf};
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--counters", "PERF"}, "kvt: --counters takes perf or msr, not 'PERF'.\n"},
        {{"--counters="}, "kvt: --counters takes perf or msr, not ''.\n"},
        {{"--counters", "perf", "--counters", "msr"}, "kvt: --counters is given more than once.\n"},
        {{"--counters"}, "kvt: Missing value after '--counters'.\n"},
    };
    for (const auto& [arguments, mistake] : cases) {
        const app::CommandLine line = app::parseCommandLine(kvt, arguments);
        EXPECT_FALSE(line.run);
        EXPECT_EQ(line.exitCode, 2);
        EXPECT_EQ(line.errors.substr(0, mistake.size()), mistake);
    }
}

// The signature is read as CPUID packs it: family from bits 8 to 11, extended family from bits 20
// to 27. For 0x00A20F10 that gives 0xF and 0x0A, 0x19 in sum. snprintf truncates the vendor to the
// array and ends it with a NUL.
app::ProcessorIdentity identity(const char* vendor, std::uint32_t signature, bool invariantTsc) {
    app::ProcessorIdentity id;
    std::snprintf(id.vendor.data(), id.vendor.size(), "%s", vendor);
    id.family = (signature >> 8) & 0xF;
    id.extendedFamily = (signature >> 20) & 0xFF;
    id.invariantTsc = invariantTsc;
    return id;
}

// Perf accepts the Intel family-6 row and AMD from family 17h to 1Ah, and only with an invariant
// TSC. Msr accepts the Intel family-6 row with or without it, and refuses every AMD row. The
// vendor is matched exactly, so the lower-case and Hygon rows fail both ways, as does Intel family
// 15.
TEST(ProcessorGate, PerfAlsoAcceptsAmdFromFamily17hAndAsksForAnInvariantTsc) {
    const struct {
        const char* vendor;
        std::uint32_t signature;
        bool invariantTsc;
        bool perf;
        bool msr;
    } cases[] = {
        {"GenuineIntel", 0x000906EA, true, true, true},
        {"GenuineIntel", 0x000906EA, false, false, true},  // the register gate never asked
        {"GenuineIntel", 0x00000F29, true, false, false},  // family 15
        {"AuthenticAMD", 0x00800F11, true, true, false},   // family 17h (Zen)
        {"AuthenticAMD", 0x00A20F10, true, true, false},   // family 19h
        {"AuthenticAMD", 0x00B40F40, true, true, false},   // family 1Ah
        {"AuthenticAMD", 0x00800F11, false, false, false},
        {"AuthenticAMD", 0x00700F01, true, false, false},  // family 16h
        {"AuthenticAMD", 0x00600F12, true, false, false},  // family 15h
        {"AuthenticAMD", 0x000906EA, true, false, false},  // base family 6
        {"HygonGenuine", 0x00900F01, true, false, false},
        {"authenticamd", 0x00A20F10, true, false, false},
    };
    for (const auto& c : cases) {
        const app::ProcessorIdentity id = identity(c.vendor, c.signature, c.invariantTsc);
        EXPECT_EQ(app::processorSupported(id, CounterAccess::Perf), c.perf)
            << c.vendor << std::hex << c.signature;
        EXPECT_EQ(app::processorSupported(id, CounterAccess::Msr), c.msr)
            << c.vendor << std::hex << c.signature;
    }
}

// The simulated identity is saved first and restored last, so tests after this one see the same
// machine; a failed EXPECT does not skip the restore.
TEST(ProcessorGate, ReadsTheInvariantTscFromTheExtendedLeaf) {
    const sim::Identity saved = sim::identity();
    for (const bool invariant : {true, false}) {
        sim::setIdentity({"AuthenticAMD", 0x00A20F10, invariant});
        const app::ProcessorIdentity id = app::readProcessorIdentity();
        EXPECT_EQ(id.invariantTsc, invariant);
        EXPECT_EQ(id.family + id.extendedFamily, 0x19u);
        EXPECT_EQ(app::processorSupported(id, CounterAccess::Perf), invariant);
    }
    sim::setIdentity(saved);
}

}  // namespace
