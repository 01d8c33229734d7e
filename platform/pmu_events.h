// The events beyond cycles and instructions, each taken from its PMU's own description in sysfs
// (bus/event_source/devices/<pmu>/): the busy clock (msr: aperf, mperf, tsc), idle-state residency
// (cstate_core, cstate_pkg) and energy (power). Only the events named here are taken, whatever else a PMU
// offers: they are all that kvt opens, and all that its helper may be asked to open for it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysfs_tree.h"

namespace platform {

// Where an event counts: each logical processor, each core, or each package.
enum class EventScope { Processor, Core, Package };

struct PmuEvent {
    std::string pmu;   // "power"
    std::string name;  // "energy-pkg"
    std::uint32_t type = 0;
    std::uint64_t config = 0;
    double scale = 1.0;  // one count is `scale` units; 1 where the PMU gives no scale
    std::string unit;    // "Joules"; empty where the PMU gives none
    EventScope scope = EventScope::Processor;
    // The processors the PMU reads a core or a package on (its cpumask); empty: any processor.
    std::vector<int> readOn;
};

// Why a PMU, or one event of it, gives nothing here. `event` is empty for the whole PMU.
struct PmuProblem {
    std::string pmu;
    std::string event;
    std::string reason;
};

struct PmuEvents {
    std::vector<PmuEvent> events;
    std::vector<PmuProblem> problems;

    const PmuEvent* find(const std::string& pmu, const std::string& name) const;
    // The reason the PMU gives nothing, or empty when it gives events.
    std::string problemOf(const std::string& pmu) const;
};

// The PMUs read, and the events taken from each, in this order.
struct KnownPmu {
    const char* name;
    EventScope scope;
    std::vector<const char*> events;
    const char* missing;  // the reason when the kernel offers no such PMU
    // The events without which the PMU's figure cannot be had: each one absent is a problem of its own
    // (a virtual machine's msr PMU, for one, offers tsc alone).
    std::vector<const char*> required;
};
const std::vector<KnownPmu>& knownPmus();

// Every known PMU's events as the tree describes them. A PMU that is missing, or whose description cannot
// be read, gives a problem and no events; an event whose configuration, scale or unit cannot be read is
// left out with a problem of its own. Nothing is filled in from elsewhere.
PmuEvents readPmuEvents(const SysfsTree& sysfs);

// An event's configuration ("event=0x02", "event=0x3c,umask=0x01,inv") placed into the config word by the
// PMU's format fields ("config:0-7", "config:0-7,32-35"), by term name. A term the formats do not name is
// refused, except `event`, which takes the whole word where the PMU gives no format for it. Nothing, with
// `problem` set, for a configuration that cannot be placed.
std::optional<std::uint64_t> placeConfig(const std::string& text,
                                         const std::map<std::string, std::string>& formats,
                                         std::string& problem);

// A processor list as sysfs writes it ("0", "0,8", "0-3,8-11"); nothing for a malformed one.
std::optional<std::vector<int>> parseProcessorList(const std::string& text);

}  // namespace platform
