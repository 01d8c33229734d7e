// Processor temperatures from hwmon (class/hwmon/hwmonN/): Intel's coretemp ("Package id 0", "Core 3") and
// AMD's k10temp ("Tctl", "Tdie", "Tccd1"). The files hold millidegrees Celsius and may be read by any user.
// The sensors are found once; each interval reads only their values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sysfs_tree.h"

namespace platform {

// What a sensor measures: a whole package, one core (coretemp), or one core complex die (k10temp's Tccd).
enum class SensorKind { Package, Core, Ccd };

struct TemperatureSensor {
    std::string driver;  // "coretemp", "k10temp"
    SensorKind kind = SensorKind::Package;
    int package = 0;
    // The core's id within its package (coretemp's "Core N": topology's core_id), or the die's number
    // (k10temp's "TccdN"); -1 for a package.
    int index = -1;
    std::string label;
    std::string input;  // the file of its value, below the tree's root
};

struct TemperatureSensors {
    std::vector<TemperatureSensor> sensors;
    std::string problem;  // why there are none
};

// The processors' sensors of every coretemp and k10temp hwmon, in the order of their hwmon numbers. A
// package's k10temp sensor is Tdie where the driver gives it (Tctl may carry an offset for the fans) and
// Tctl otherwise. Other hwmon drivers (disks, boards, batteries) are not the processor's and are left out.
TemperatureSensors findTemperatureSensors(const SysfsTree& sysfs);

// A sensor's value in degrees Celsius; nothing when the file cannot be read or holds no number.
std::optional<double> readCelsius(const SysfsTree& sysfs, const TemperatureSensor& sensor);

}  // namespace platform
