// Finding the processor's temperature sensors among the hwmon devices, and reading them.
#include "platform/hwmon_temperatures.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

constexpr char Hwmon[] = "class/hwmon/";

// The number after `prefix`, when that is all the text holds; -1 otherwise.
int numberAfter(const std::string& text, const std::string& prefix) {
    // Rejects text without the prefix, with nothing after it or with more than five characters
    // after it, which keeps the value within 99999. "hwmon12" gives 12, "temp1a" -1; leading zeros
    // pass, so "temp01" gives 1.
    if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size() || text.size() > prefix.size() + 5) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

struct Channel {
    int number;
    std::string label;
};

// The tempN channels of a device that have an input, by N.
std::vector<Channel> channels(const SysfsTree& sysfs, const std::string& folder) {
    std::vector<Channel> found;
    for (const std::string& name : sysfs.list(folder)) {
        const std::size_t underscore = name.find('_');
        // The text from the first underscore must be exactly "_input": "temp1_input" counts,
        // "temp1_crit" does not.
        if (underscore == std::string::npos || name.substr(underscore) != "_input") {
            continue;
        }
        const int n = numberAfter(name.substr(0, underscore), "temp");
        if (n >= 0) {
            // A channel without a label file gets an empty label.
            found.push_back({n, sysfs.read(folder + "temp" + std::to_string(n) + "_label").value_or("")});
        }
    }
    // Sorted by N, so the sensors come out in channel order whatever order the folder was listed
    // in.
    std::sort(found.begin(), found.end(),
              [](const Channel& a, const Channel& b) { return a.number < b.number; });
    return found;
}

std::string inputOf(const std::string& folder, const Channel& c) {
    return folder + "temp" + std::to_string(c.number) + "_input";
}

void coretemp(const SysfsTree& sysfs, const std::string& folder, int instance, TemperatureSensors& out) {
    const std::vector<Channel> found = channels(sysfs, folder);
    // One device a package; its package label names the package, else the devices count them.
    int package = instance;
    // The last "Package id" label found wins; without one, the device's place among the coretemp
    // devices seen so far is the package.
    for (const Channel& c : found) {
        if (const int id = numberAfter(c.label, "Package id "); id >= 0) {
            package = id;
        }
    }
    for (const Channel& c : found) {
        // Channels labelled neither "Package id N" nor "Core N" are left out.
        if (numberAfter(c.label, "Package id ") >= 0) {
            out.sensors.push_back(
                {"coretemp", SensorKind::Package, package, -1, c.label, inputOf(folder, c)});
        } else if (const int core = numberAfter(c.label, "Core "); core >= 0) {
            out.sensors.push_back({"coretemp", SensorKind::Core, package, core, c.label, inputOf(folder, c)});
        }
    }
}

void k10temp(const SysfsTree& sysfs, const std::string& folder, int package, TemperatureSensors& out) {
    const std::vector<Channel> found = channels(sysfs, folder);
    const Channel* whole = nullptr;
    for (const Channel& c : found) {
        // Before Zen the driver gives one unlabelled channel: the control temperature.
        const bool control = c.label == "Tctl" || (c.label.empty() && c.number == 1);
        if (c.label == "Tdie" || (control && whole == nullptr)) {
            // Points into found, which outlives its last use below.
            whole = &c;
        }
    }
    if (whole != nullptr) {
        out.sensors.push_back(
            {"k10temp", SensorKind::Package, package, -1, whole->label, inputOf(folder, *whole)});
    }
    for (const Channel& c : found) {
        // "Tccd1" gives a Ccd sensor with index 1.
        if (const int die = numberAfter(c.label, "Tccd"); die >= 0) {
            out.sensors.push_back({"k10temp", SensorKind::Ccd, package, die, c.label, inputOf(folder, c)});
        }
    }
}

}  // namespace

TemperatureSensors findTemperatureSensors(const SysfsTree& sysfs) {
    std::vector<std::pair<int, std::string>> devices;
    for (const std::string& name : sysfs.list(Hwmon)) {
        if (const int n = numberAfter(name, "hwmon"); n >= 0) {
            devices.emplace_back(n, name);
        }
    }
    // Sorted by number, so hwmon10 comes after hwmon2 rather than before it.
    std::sort(devices.begin(), devices.end());
    TemperatureSensors out;
    int coretemps = 0;
    int k10temps = 0;
    for (const auto& [number, name] : devices) {
        const std::string folder = std::string(Hwmon) + name + "/";
        const std::string driver = sysfs.read(folder + "name").value_or("");
        if (driver == "coretemp") {
            coretemp(sysfs, folder, coretemps++, out);
        } else if (driver == "k10temp") {
            // The package is the device's place among the k10temp devices, counting from 0.
            k10temp(sysfs, folder, k10temps++, out);
        }
    }
    if (out.sensors.empty()) {
        // Tells apart no processor hwmon at all from one whose channels carry no label used here.
        out.problem = coretemps + k10temps == 0
                          ? "no coretemp or k10temp hwmon: this machine gives no processor temperatures here"
                          : "the processor's hwmon gives no temperature it names";
    }
    return out;
}

std::optional<double> readCelsius(const SysfsTree& sysfs, const TemperatureSensor& sensor) {
    const std::optional<std::string> text = sysfs.read(sensor.input);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long millidegrees = std::strtol(text->c_str(), &end, 10);
    // The whole text must be one number: "45000" gives 45.0 degrees, "45a" nothing.
    if (errno != 0 || *end != '\0' || end == text->c_str()) {
        return std::nullopt;
    }
    return static_cast<double>(millidegrees) / 1000.0;
}

}  // namespace platform
