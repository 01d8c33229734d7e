// User-mode RDPMC for every process while a service runs: the kernel's rdpmc setting on every PMU that has
// one, each old setting recorded in the service's registration before the setting changes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace helper {

struct ServiceObject;

// Permits RDPMC on every PMU whose old setting could be recorded; a setting that could not be is left alone.
void permitRdpmc(ServiceObject& service);

// True when every old setting is back; a setting that could not be restored stays recorded.
bool restoreRdpmc(ServiceObject& service);

// Puts back the settings recorded in a registration's folder; those that cannot be put back are added to
// left (PMU and its old setting). The records themselves stay.
void restoreRecordedRdpmc(int folder, std::vector<std::pair<std::string, std::string>>& left);

// The old setting's record in the service's folder: "rdpmc" for the PMU "cpu", "rdpmc.<pmu>" for the others
// (cpu_core and cpu_atom on hybrid processors).
std::string rdpmcRecord(const std::string& pmu);

}  // namespace helper
