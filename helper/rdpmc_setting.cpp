/*
 * Permits user-mode RDPMC on each event-source PMU that has an rdpmc knob: the old value is
 * recorded in the service's folder before 2 is written, and kept in service.savedRdpmc too;
 * restoreRdpmc restores from memory, restoreRecordedRdpmc from the folder's records.
 */
#include "helper/rdpmc_setting.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "helper/host.h"
#include "helper/record_files.h"
#include "helper/service_registry.h"

namespace helper {
namespace {

std::string pmuFolder() {
    return host::paths().sys + "/bus/event_source/devices";
}

std::string rdpmcKnob(const std::string& pmu) {
    return pmuFolder() + "/" + pmu + "/rdpmc";
}

// The PMU whose old setting a record holds, or empty when the name is no such record.
std::string pmuOfRecord(const std::string& record) {
    if (record == "rdpmc") {
        return "cpu";
    }
    // For example, "rdpmc.cpu_core" gives "cpu_core"; a name without the "rdpmc." prefix, or one
    // holding '/', gives empty, since the PMU is joined into a sysfs path.
    const std::string pmu = record.compare(0, 6, "rdpmc.") == 0 ? record.substr(6) : std::string();
    return pmu.find('/') == std::string::npos ? pmu : std::string();
}

// The event-source PMUs that have an rdpmc setting.
std::vector<std::string> rdpmcPmus() {
    std::vector<std::string> pmus;
    DIR* folder = ::opendir(pmuFolder().c_str());
    if (folder == nullptr) {
        return pmus;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.front() != '.' && ::access(rdpmcKnob(name).c_str(), F_OK) == 0) {
            pmus.push_back(name);
        }
    }
    ::closedir(folder);
    // Sorted so the PMUs change in a fixed order, whatever order readdir returns.
    std::sort(pmus.begin(), pmus.end());
    return pmus;
}

}  // namespace

std::string rdpmcRecord(const std::string& pmu) {
    return pmu == "cpu" ? "rdpmc" : "rdpmc." + pmu;
}

void permitRdpmc(ServiceObject& service) {
    for (const std::string& pmu : rdpmcPmus()) {
        const std::optional<std::string> old = readText(rdpmcKnob(pmu));
        // A knob whose old value cannot be read or recorded stays untouched; the default O_TRUNC
        // replaces an earlier record of the same PMU.
        if (!old || !writeRecord(service.folderFd, rdpmcRecord(pmu), trimmed(*old) + "\n")) {
            continue;
        }
        service.savedRdpmc.emplace_back(pmu, trimmed(*old));
        // When writing 2 fails, the knob keeps its old value, so its record and entry are dropped
        // again.
        if (!writeText(rdpmcKnob(pmu), "2")) {
            ::unlinkat(service.folderFd, rdpmcRecord(pmu).c_str(), 0);
            service.savedRdpmc.pop_back();
        }
    }
}

bool restoreRdpmc(ServiceObject& service) {
    std::vector<std::pair<std::string, std::string>> left;
    for (const auto& [pmu, old] : service.savedRdpmc) {
        // A record goes only after its knob is written back; a failed one stays in the folder and
        // in savedRdpmc.
        if (writeText(rdpmcKnob(pmu), old)) {
            ::unlinkat(service.folderFd, rdpmcRecord(pmu).c_str(), 0);
        } else {
            left.emplace_back(pmu, old);
        }
    }
    service.savedRdpmc = std::move(left);
    return service.savedRdpmc.empty();
}

void restoreRecordedRdpmc(int folder, std::vector<std::pair<std::string, std::string>>& left) {
    for (const std::string& entry : entriesOf(folder)) {
        const std::string pmu = pmuOfRecord(entry);
        if (pmu.empty()) {
            continue;
        }
        // An unreadable record is skipped without being added to left.
        if (const std::optional<std::string> saved = readRecord(folder, entry.c_str())) {
            if (!writeText(rdpmcKnob(pmu), trimmed(*saved))) {
                left.emplace_back(pmu, trimmed(*saved));
            }
        }
    }
}

}  // namespace helper
