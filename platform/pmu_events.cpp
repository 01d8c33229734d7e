// The PMUs' own descriptions in sysfs, read into events.
#include "platform/pmu_events.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace platform {
namespace {

constexpr char Devices[] = "bus/event_source/devices/";

// Gives one part more than there are separators: empty text gives one empty part, and "a,,b" gives
// "a", "", "b". On the last part end is npos, so substr takes the rest.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// A whole unsigned number, hexadecimal with 0x or decimal; no sign, no space.
std::optional<std::uint64_t> number(const std::string& text, int base = 0) {
    // The first character must be a hex digit because strtoull itself would skip leading space and
    // accept a sign. With base 0, "0x3c" reads as 60 and a leading 0 reads octal, so "010" gives
    // 8.
    if (text.empty() || !(std::isxdigit(static_cast<unsigned char>(text[0])) != 0)) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    // Refuses overflow (errno set), text with no digits read, and any trailing character, so "12 "
    // fails.
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// "lo-hi" or "bit", within a 64-bit word.
bool bitRange(const std::string& text, unsigned& low, unsigned& high) {
    const std::size_t dash = text.find('-');
    const auto lo = number(text.substr(0, dash), 10);
    const auto hi = dash == std::string::npos ? lo : number(text.substr(dash + 1), 10);
    // Keeping high at most 63 keeps every shift in place within a 64-bit word.
    if (!lo || !hi || *lo > *hi || *hi > 63) {
        return false;
    }
    low = static_cast<unsigned>(*lo);
    high = static_cast<unsigned>(*hi);
    return true;
}

// Puts `value` into the bits a format names, lowest range first.
bool place(const std::string& term, const std::string& format, std::uint64_t value, std::uint64_t& config,
           std::string& problem) {
    const std::size_t colon = format.find(':');
    if (colon == std::string::npos || format.substr(0, colon) != "config") {
        problem = "term " + term + " has the format '" + format + "', which is not a field of config";
        return false;
    }
    // used counts the value's bits consumed so far: the first range takes the lowest bits and the
    // next range the bits after them. For "config:0-7,32-35" and 0x1ab, bits 0-7 get 0xab and bits
    // 32-35 get 0x1, using 12 bits.
    unsigned used = 0;
    for (const std::string& range : split(format.substr(colon + 1), ',')) {
        unsigned low = 0;
        unsigned high = 0;
        if (!bitRange(range, low, high)) {
            problem = "term " + term + " has the malformed format '" + format + "'";
            return false;
        }
        for (unsigned bit = low; bit <= high; ++bit, ++used) {
            const std::uint64_t mask = std::uint64_t{1} << bit;
            // Beyond 64 used bits the shift would be undefined, so those bits are written as 0.
            const bool set = used < 64 && ((value >> used) & 1u) != 0;
            // Clear bits are written too, so a later term over the same bits replaces what an
            // earlier term put there.
            config = set ? config | mask : config & ~mask;
        }
    }
    // Bits left over mean the value is too wide: 0x1abc in the 12 bits above leaves 0x1. With 64
    // bits used, every value fits.
    if (used < 64 && (value >> used) != 0) {
        problem = "term " + term + "'s value does not fit its " + std::to_string(used) + " bits";
        return false;
    }
    return true;
}

// Leading space is refused because strtod would skip it; strtod also reads "inf", "nan" and
// exponents, which the finiteness and sign tests then sort out.
std::optional<double> positiveReal(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// Runs type, cpumask, formats, then events; a failure before the events records a whole-PMU
// problem and returns with no events added.
void readPmu(const SysfsTree& sysfs, const KnownPmu& known, PmuEvents& out) {
    const std::string folder = std::string(Devices) + known.name + "/";
    const auto problem = [&](const std::string& event, const std::string& reason) {
        out.problems.push_back({known.name, event, reason});
    };
    const std::optional<std::string> typeText = sysfs.read(folder + "type");
    if (!typeText) {
        problem("", known.missing);
        return;
    }
    const auto type = number(*typeText, 10);
    // The type is cast to 32 bits when each event is built, so a larger number is refused here.
    if (!type || *type > UINT32_MAX) {
        problem("", std::string(known.name) + " PMU: its type '" + *typeText + "' is not a number");
        return;
    }
    std::vector<int> readOn;
    if (known.scope != EventScope::Processor) {
        const std::optional<std::string> mask = sysfs.read(folder + "cpumask");
        const auto processors = mask ? parseProcessorList(*mask) : std::nullopt;
        // An empty cpumask parses to an empty list, which leaves nowhere to read the PMU and is
        // refused as well.
        if (!processors || processors->empty()) {
            problem("", std::string(known.name) + " PMU: no processor to read it on (its cpumask " +
                            (mask ? "'" + *mask + "' is malformed)" : "cannot be read)"));
            return;
        }
        readOn = *processors;
    }
    std::map<std::string, std::string> formats;
    // An unreadable format file is left out; an event using that term then fails in placeConfig
    // for lack of a format.
    for (const std::string& term : sysfs.list(folder + "format")) {
        if (const auto format = sysfs.read(folder + "format/" + term)) {
            formats[term] = *format;
        }
    }
    const std::size_t before = out.events.size();
    for (const char* name : known.events) {
        const std::string file = folder + "events/" + name;
        const std::optional<std::string> configText = sysfs.read(file);
        // An absent event is a problem only when it is listed in required; the others are skipped
        // without one.
        if (!configText) {
            // A PMU offers the events its model has.
            for (const char* needed : known.required) {
                if (std::string(needed) == name) {
                    problem(name, std::string("the ") + known.name + " PMU offers no " + name + " here");
                }
            }
            continue;
        }
        PmuEvent e{known.name, name, static_cast<std::uint32_t>(*type), 0, 1.0, "", known.scope, readOn};
        std::string why;
        const auto config = placeConfig(*configText, formats, why);
        if (!config) {
            problem(name, "config '" + *configText + "': " + why);
            continue;
        }
        e.config = *config;
        // A scale file that is present but not a positive number drops the event rather than
        // keeping 1.
        const std::optional<std::string> scaleText = sysfs.read(file + ".scale");
        if (scaleText) {
            const auto scale = positiveReal(*scaleText);
            if (!scale) {
                problem(name, "scale '" + *scaleText + "' is not a positive number");
                continue;
            }
            e.scale = *scale;
        }
        e.unit = sysfs.read(file + ".unit").value_or("");
        // A count of energy means nothing without the size of its step.
        if (std::string(known.name) == "power" && (!scaleText || e.unit.empty())) {
            problem(name, "no scale or unit: the size of an energy count is unknown");
            continue;
        }
        out.events.push_back(std::move(e));
    }
    // When no event was kept, one whole-PMU problem is added, so problemOf gives a reason even
    // where each event failed only on its own.
    if (out.events.size() == before && out.problemOf(known.name).empty()) {
        problem("", std::string(known.name) + " PMU: none of its events is offered here");
    }
}

}  // namespace

// Linear search giving the first match; the pointer is into events and is invalidated once that
// vector grows.
const PmuEvent* PmuEvents::find(const std::string& pmu, const std::string& name) const {
    for (const PmuEvent& e : events) {
        if (e.pmu == pmu && e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// Only problems with an empty event count, and the first such one is returned; per-event problems
// are ignored.
std::string PmuEvents::problemOf(const std::string& pmu) const {
    for (const PmuProblem& p : problems) {
        if (p.pmu == pmu && p.event.empty()) {
            return p.reason;
        }
    }
    return {};
}

// Built once, on the first call; its order is the order of the events and problems readPmuEvents
// gives.
const std::vector<KnownPmu>& knownPmus() {
    static const std::vector<KnownPmu> pmus = {
        {"msr",
         EventScope::Processor,
         {"aperf", "mperf", "tsc"},
         "no msr PMU: the kernel offers no busy clock (aperf, mperf) here",
         {"aperf", "mperf"}},
        {"cstate_core",
         EventScope::Core,
         {"c1-residency", "c3-residency", "c6-residency", "c7-residency"},
         "no cstate_core PMU: the kernel offers no core idle-state residency here",
         {}},
        {"cstate_pkg",
         EventScope::Package,
         {"c2-residency", "c3-residency", "c6-residency", "c7-residency", "c8-residency", "c9-residency",
          "c10-residency"},
         "no cstate_pkg PMU: the kernel offers no package idle-state residency here",
         {}},
        {"power",
         EventScope::Package,
         {"energy-pkg", "energy-cores", "energy-ram", "energy-psys"},
         "no power PMU: the kernel offers no package energy here",
         {"energy-pkg"}},
    };
    return pmus;
}

PmuEvents readPmuEvents(const SysfsTree& sysfs) {
    PmuEvents out;
    for (const KnownPmu& known : knownPmus()) {
        readPmu(sysfs, known, out);
    }
    return out;
}

std::optional<std::uint64_t> placeConfig(const std::string& text,
                                         const std::map<std::string, std::string>& formats,
                                         std::string& problem) {
    if (text.empty()) {
        problem = "empty";
        return std::nullopt;
    }
    // Terms are placed in text order into a word starting at zero. With formats event
    // "config:0-7", umask "config:8-15" and inv "config:23", "event=0x3c,umask=0x01,inv" gives
    // 0x3c | 0x100 | 0x800000 = 0x80013c.
    std::uint64_t config = 0;
    for (const std::string& assignment : split(text, ',')) {
        const std::size_t equals = assignment.find('=');
        const std::string term = assignment.substr(0, equals);
        // A term without a value is a flag: 1.
        const auto value = equals == std::string::npos ? std::optional<std::uint64_t>(1)
                                                       : number(assignment.substr(equals + 1));
        if (term.empty() || !value) {
            problem = "'" + assignment + "' is not term=number";
            return std::nullopt;
        }
        const auto format = formats.find(term);
        // Without a format, event is placed over config:0-63, which rewrites the whole word:
        // "umask=0x01,event=0x02" then gives 0x02.
        if (format == formats.end() && term != "event") {
            problem = "the PMU gives no format for term " + term;
            return std::nullopt;
        }
        if (!place(term, format == formats.end() ? "config:0-63" : format->second, *value, config, problem)) {
            return std::nullopt;
        }
    }
    return config;
}

// Empty text gives an empty list rather than nothing; readPmu refuses that case itself.
std::optional<std::vector<int>> parseProcessorList(const std::string& text) {
    std::vector<int> processors;
    if (text.empty()) {
        return processors;
    }
    for (const std::string& item : split(text, ',')) {
        const std::size_t dash = item.find('-');
        const auto first = number(item.substr(0, dash), 10);
        const auto last = dash == std::string::npos ? first : number(item.substr(dash + 1), 10);
        // Numbers are capped at 65535; a reversed range or any part that is not a number makes the
        // whole list nothing.
        if (!first || !last || *first > *last || *last > 65535) {
            return std::nullopt;
        }
        // Ranges expand in place with no sorting or merging, so "3,1-2,1" gives 3, 1, 2, 1.
        for (auto cpu = *first; cpu <= *last; ++cpu) {
            processors.push_back(static_cast<int>(cpu));
        }
    }
    return processors;
}

}  // namespace platform
