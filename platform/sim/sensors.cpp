// The simulated machine's sensors: its busy clock, idle states, energy and temperatures from the model of
// its processors, and the sysfs files that describe them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/sim/machine_model.h"
#include "platform/sim/sensor_model.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_sensors.h"
#include "platform/sysfs_tree.h"

namespace sim {
namespace {

unsigned missingFromEnvironment() {
    const char* text = std::getenv("KVT_SIM_NO");
    if (text == nullptr) {
        return 0;
    }
    std::string unknown;
    const unsigned missing = interfacesNamed(text, unknown);
    if (!unknown.empty()) {
        std::fprintf(stderr,
                     "kvt-sim: KVT_SIM_NO names %s, which the simulated machine does not have "
                     "(msr, cstate, power, hwmon).\n",
                     unknown.c_str());
    }
    return missing;
}

struct Missing {
    std::mutex mutex;
    unsigned interfaces = missingFromEnvironment();
};

Missing& missing() {
    static Missing m;
    return m;
}

bool offered(unsigned interface) {
    return (missingInterfaces() & interface) == 0;
}

std::uint64_t idleTicks(const Core& core) {
    return core.poweredTicks - std::min(core.total.busyTicks, core.poweredTicks);
}

std::uint64_t c1Ticks(const Core& core) {
    return idleTicks(core) / 4;
}

std::uint64_t c6Ticks(const Core& core) {
    return idleTicks(core) - c1Ticks(core);
}

// Joules in counts of the power PMU.
std::uint64_t energyCount(long double wattTicks, std::uint64_t hertz) {
    return static_cast<std::uint64_t>(std::floor(wattTicks / static_cast<long double>(hertz) * 0x1p32L));
}

double hottest(Machine& m, std::size_t first, std::size_t end) {
    double celsius = AmbientCelsius;
    for (std::size_t i = first; i < std::min(end, m.cores.size()); ++i) {
        m.catchUp(m.cores[i]);
        celsius = i == first ? m.cores[i].celsius : std::max(celsius, m.cores[i].celsius);
    }
    return celsius;
}

constexpr std::size_t ProcessorsPerCcd = 8;

// One file of the machine's sysfs: fixed text, or a temperature read when the file is.
struct File {
    enum Kind { Text, PackageCelsius, CoreCelsius, CcdCelsius } kind = Text;
    std::string text;
    std::size_t index = 0;
};

class SimSysfs final : public platform::SysfsTree {
  public:
    std::optional<std::string> read(const std::string& path) const override {
        const std::lock_guard lock(mutex_);
        const auto& files = filesNow();
        const auto it = files.find(path);
        if (it == files.end()) {
            return std::nullopt;
        }
        if (it->second.kind == File::Text) {
            return it->second.text;
        }
        Machine& m = machine();
        const std::lock_guard machineLock(m.mutex);
        const std::size_t i = it->second.index;
        double celsius = 0;
        switch (it->second.kind) {
            case File::PackageCelsius:
                celsius = hottest(m, 0, m.cores.size());
                break;
            case File::CoreCelsius:
                celsius = hottest(m, i, i + 1);
                break;
            default:
                celsius = hottest(m, i * ProcessorsPerCcd, (i + 1) * ProcessorsPerCcd);
                break;
        }
        return std::to_string(std::llround(celsius * 1000.0));
    }

    std::vector<std::string> list(const std::string& folder) const override {
        const std::lock_guard lock(mutex_);
        std::string prefix = folder;
        while (!prefix.empty() && prefix.back() == '/') {
            prefix.pop_back();
        }
        prefix += '/';
        std::set<std::string> names;
        for (const auto& [path, file] : filesNow()) {
            if (path.rfind(prefix, 0) == 0) {
                const std::string rest = path.substr(prefix.size());
                names.insert(rest.substr(0, rest.find('/')));
            }
        }
        return {names.begin(), names.end()};
    }

  private:
    // The files for the machine as it is now: rebuilt when its processors, vendor or interfaces change.
    const std::map<std::string, File>& filesNow() const {
        const int count = processorCount();
        const bool amd = identity().vendor == "AuthenticAMD";
        const unsigned gone = missingInterfaces();
        if (count != count_ || amd != amd_ || gone != gone_ || files_.empty()) {
            count_ = count;
            amd_ = amd;
            gone_ = gone;
            build();
        }
        return files_;
    }

    void build() const {
        files_.clear();
        const std::string all = count_ == 1 ? "0" : "0-" + std::to_string(count_ - 1);
        const auto pmu = [&](const char* name, std::uint32_t type, const char* cpumask,
                             std::vector<std::pair<const char*, const char*>> events) {
            const std::string folder = std::string("bus/event_source/devices/") + name + "/";
            files_[folder + "type"] = {File::Text, std::to_string(type)};
            files_[folder + "format/event"] = {File::Text, "config:0-63"};
            if (cpumask != nullptr) {
                files_[folder + "cpumask"] = {File::Text, cpumask};
            }
            for (const auto& [event, config] : events) {
                files_[folder + "events/" + event] = {File::Text, config};
                if (type == PowerPmuType) {
                    files_[folder + "events/" + event + ".scale"] = {File::Text,
                                                                     "2.3283064365386962890625e-10"};
                    files_[folder + "events/" + event + ".unit"] = {File::Text, "Joules"};
                }
            }
        };
        if ((gone_ & Msr) == 0) {
            pmu("msr", MsrPmuType, nullptr,
                {{"tsc", "event=0x00"}, {"aperf", "event=0x01"}, {"mperf", "event=0x02"}});
        }
        if ((gone_ & Cstate) == 0) {
            pmu("cstate_core", CstateCorePmuType, all.c_str(),
                {{"c1-residency", "event=0x00"}, {"c6-residency", "event=0x02"}});
            pmu("cstate_pkg", CstatePkgPmuType, "0", {{"c6-residency", "event=0x02"}});
        }
        if ((gone_ & Power) == 0) {
            pmu("power", PowerPmuType, "0",
                {{"energy-cores", "event=0x01"}, {"energy-pkg", "event=0x02"}, {"energy-ram", "event=0x03"}});
        }
        // A disk's sensor beside the processor's, as on most machines.
        files_["class/hwmon/hwmon0/name"] = {File::Text, "nvme"};
        files_["class/hwmon/hwmon0/temp1_label"] = {File::Text, "Composite"};
        files_["class/hwmon/hwmon0/temp1_input"] = {File::Text, "38850"};
        if ((gone_ & Hwmon) != 0) {
            return;
        }
        const std::string cpu = "class/hwmon/hwmon1/";
        std::size_t channel = 1;
        const auto sensor = [&](const std::string& label, File::Kind kind, std::size_t index) {
            const std::string temp = cpu + "temp" + std::to_string(channel++);
            files_[temp + "_label"] = {File::Text, label};
            files_[temp + "_input"] = {kind, "", index};
        };
        if (amd_) {
            files_[cpu + "name"] = {File::Text, "k10temp"};
            sensor("Tctl", File::PackageCelsius, 0);
            sensor("Tdie", File::PackageCelsius, 0);
            for (std::size_t ccd = 0; ccd * ProcessorsPerCcd < static_cast<std::size_t>(count_); ++ccd) {
                sensor("Tccd" + std::to_string(ccd + 1), File::CcdCelsius, ccd);
            }
        } else {
            files_[cpu + "name"] = {File::Text, "coretemp"};
            sensor("Package id 0", File::PackageCelsius, 0);
            for (std::size_t core = 0; core < static_cast<std::size_t>(count_); ++core) {
                sensor("Core " + std::to_string(core), File::CoreCelsius, core);
            }
        }
    }

    mutable std::mutex mutex_;
    mutable std::map<std::string, File> files_;
    mutable int count_ = 0;
    mutable bool amd_ = false;
    mutable unsigned gone_ = 0;
};

}  // namespace

double warmed(double celsius, const Activity& a, std::uint64_t ticks, std::uint64_t hertz) {
    if (ticks == 0) {
        return celsius;
    }
    const double cyclesPerTick =
        static_cast<double>(a.userCycles + a.kernelCycles) / static_cast<double>(ticks);
    const double target = AmbientCelsius + RiseCelsius * cyclesPerTick;
    const double seconds = static_cast<double>(ticks) / static_cast<double>(hertz);
    return target + (celsius - target) * std::exp(-seconds / TimeConstantSeconds);
}

void setMissingInterfaces(unsigned interfaces) {
    const std::lock_guard lock(missing().mutex);
    missing().interfaces = interfaces;
}

unsigned missingInterfaces() {
    const std::lock_guard lock(missing().mutex);
    return missing().interfaces;
}

unsigned interfacesNamed(const std::string& list, std::string& unknown) {
    unsigned interfaces = 0;
    unknown.clear();
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, end - start);
        if (name == "msr") {
            interfaces |= Msr;
        } else if (name == "cstate") {
            interfaces |= Cstate;
        } else if (name == "power") {
            interfaces |= Power;
        } else if (name == "hwmon") {
            interfaces |= Hwmon;
        } else if (!name.empty()) {
            unknown += (unknown.empty() ? "" : ",") + name;
        }
        start = end + 1;
    }
    return interfaces;
}

bool sensorPmu(std::uint32_t type) {
    switch (type) {
        case MsrPmuType:
            return offered(Msr);
        case CstateCorePmuType:
        case CstatePkgPmuType:
            return offered(Cstate);
        case PowerPmuType:
            return offered(Power);
        default:
            return false;
    }
}

std::optional<std::uint64_t> sensorCount(std::uint32_t type, std::uint64_t config, int cpu) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (cpu < 0 || static_cast<std::size_t>(cpu) >= m.cores.size() || config >= 16) {
        return std::nullopt;
    }
    Core& core = m.cores[static_cast<std::size_t>(cpu)];
    m.catchUp(core);
    switch (type * 16 + config) {
        case MsrPmuType * 16 + 0:
            return m.tscAt(m.nanoseconds());
        case MsrPmuType * 16 + 1:
            return core.total.userCycles + core.total.kernelCycles;
        case MsrPmuType * 16 + 2:
            return core.total.busyTicks;
        case CstateCorePmuType * 16 + 0:
            return c1Ticks(core);
        case CstateCorePmuType * 16 + 2:
            return c6Ticks(core);
        default:
            break;
    }
    // The package's: every core brought up to date.
    m.catchUpAll();
    std::uint64_t deepest = UINT64_MAX;
    long double cycles = 0;
    for (const Core& c : m.cores) {
        deepest = std::min(deepest, c6Ticks(c));
        cycles += static_cast<long double>(c.total.userCycles + c.total.kernelCycles);
    }
    // The package's own time is its first processor's.
    const long double powered = static_cast<long double>(m.cores.front().poweredTicks);
    switch (type * 16 + config) {
        case CstatePkgPmuType * 16 + 2:
            return deepest;
        case PowerPmuType * 16 + 1:
            return energyCount(CoreWatts * cycles, m.hertz);
        case PowerPmuType * 16 + 2:
            return energyCount(IdleWatts * powered + CoreWatts * cycles, m.hertz);
        case PowerPmuType * 16 + 3:
            return energyCount(RamWatts * powered, m.hertz);
        default:
            return std::nullopt;
    }
}

}  // namespace sim

namespace platform {

const SysfsTree& machineSysfs() {
    static const sim::SimSysfs tree;
    return tree;
}

}  // namespace platform
