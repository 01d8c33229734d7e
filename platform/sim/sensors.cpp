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

// Turns each simulated processor's activity into msr, cstate and power PMU counts and hwmon
// temperatures, and shows them as a sysfs tree. Interfaces named in KVT_SIM_NO, or set by tests,
// are left out of both. sensorCount takes the machine's lock, reuses or takes a SensorSnapshot
// that is under a millisecond old, and picks one count by PMU type and config. SimSysfs keeps a
// map from path to file, built again from the cached Shape when processors, vendor or missing
// interfaces change. Temperature files are worked out when read, after bringing their processors
// up to date; SimSysfs's own mutex is always taken before the machine's.
unsigned missingFromEnvironment() {
    // Unset means every interface is offered.
    const char* text = std::getenv("KVT_SIM_NO");
    if (text == nullptr) {
        return 0;
    }
    std::string unknown;
    // Names it does not know are reported but do not stop the known ones: "msr,gpu" leaves out the
    // msr PMU and warns about gpu.
    const unsigned missing = interfacesNamed(text, unknown);
    if (!unknown.empty()) {
        std::fprintf(stderr,
                     "kvt-sim: KVT_SIM_NO names %s, which the simulated machine does not have "
                     "(msr, cstate, power, hwmon).\n",
                     unknown.c_str());
    }
    return missing;
}

// Starts from the environment on first use and may be replaced by tests; it has its own mutex, so
// filesNow reads it before taking the machine's lock.
struct Missing {
    std::mutex mutex;
    unsigned interfaces = missingFromEnvironment();
};

// The function-local static reads the environment once, on the first call.
Missing& missing() {
    static Missing m;
    return m;
}

bool offered(unsigned interface) {
    return (missingInterfaces() & interface) == 0;
}

// Powered time minus busy time, held at zero when busy exceeds powered: powered 1000 and busy 1200
// give 0, not a wrapped value.
std::uint64_t idleTicks(const Core& core) {
    return core.poweredTicks - std::min(core.total.busyTicks, core.poweredTicks);
}

// Joules in counts of the power PMU.
std::uint64_t energyCount(long double wattTicks, std::uint64_t hertz) {
    // Watt-ticks divided by the clock rate are joules; times 2^32 gives counts of 2^-32 J, the
    // scale the power PMU's .scale files state. At 1 GHz, 1e9 watt-ticks are 1 J, or 4294967296
    // counts; floor drops the fraction.
    return static_cast<std::uint64_t>(std::floor(wattTicks / static_cast<long double>(hertz) * 0x1p32L));
}

// The hottest of these processors.
double hottest(Machine& m, const std::vector<int>& processors) {
    // With no valid processor in the list the result is ambient; `first` lets the first valid
    // core's temperature replace ambient even when it is cooler.
    double celsius = AmbientCelsius;
    bool first = true;
    for (int p : processors) {
        if (p < 0 || static_cast<std::size_t>(p) >= m.cores.size()) {
            continue;
        }
        Core& core = m.cores[static_cast<std::size_t>(p)];
        // Applies the workload up to now so the temperature is current; the caller holds the
        // machine's lock.
        m.catchUp(core);
        celsius = first ? core.celsius : std::max(celsius, core.celsius);
        first = false;
    }
    return celsius;
}

// An AMD package's processors are split, in list order, into groups of this many for its Tccd
// sensors.
constexpr std::size_t ProcessorsPerCcd = 8;

// Where each processor sits (the machine's shape), and the processors of each core and package.
struct Shape {
    std::vector<platform::ProcessorPlace> places;           // by processor number
    std::map<std::pair<int, int>, std::vector<int>> cores;  // (package, core) -> its processors
    std::map<int, std::vector<int>> packages;               // package -> its processors
};

// A processor whose place is unknown stays in places but joins neither map; the snapshot then
// treats it as a core and package of its own.
Shape shapeOf(const Machine& m) {
    Shape shape;
    shape.places = shapedPlaces(static_cast<int>(m.cores.size()), m.shape);
    for (const platform::ProcessorPlace& p : shape.places) {
        if (p.known()) {
            shape.cores[{p.package, p.core}].push_back(p.processor);
            shape.packages[p.package].push_back(p.processor);
        }
    }
    return shape;
}

// The machine's shape, made again only when it changed: every sensor reading asks for it. Called with the
// machine's lock held.
const Shape& currentShape(const Machine& m) {
    // These statics are shared by every caller, which is why the machine's lock must be held. An
    // empty kept forces a build, so a shape with no places is made again on every call.
    static Shape kept;
    static std::size_t keptCount = 0;
    static MachineShape keptShape;
    if (kept.places.empty() || keptCount != m.cores.size() || keptShape.packages != m.shape.packages ||
        keptShape.cores != m.shape.cores || keptShape.threads != m.shape.threads) {
        kept = shapeOf(m);
        keptCount = m.cores.size();
        keptShape = m.shape;
    }
    return kept;
}

// Plain comma list without ranges: {0, 2, 4} gives "0,2,4", an empty list gives "".
std::string listText(const std::vector<int>& processors) {
    std::string text;
    for (int p : processors) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(p);
    }
    return text;
}

// One file of the machine's sysfs: fixed text, or a temperature read when the file is: the hottest of
// its processors.
struct File {
    // A Celsius file has no text; its processors are the ones whose hottest temperature it
    // reports.
    enum Kind { Text, Celsius } kind = Text;
    std::string text;
    std::vector<int> processors = {};
};

class SimSysfs final : public platform::SysfsTree {
  public:
    // An unknown path gives nothing; a temperature is in millidegrees, rounded, so 41.5 °C reads
    // "41500".
    std::optional<std::string> read(const std::string& path) const override {
        // mutex_ stays held while the returned map is used, so no rebuild can change it; the
        // machine's lock is taken only after filesNow has let go of it.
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
        return std::to_string(std::llround(hottest(m, it->second.processors) * 1000.0));
    }

    // Returns the distinct names one level below `folder`, sorted by the set: with files a/b/type
    // and a/c/x, list("a") or list("a/") gives b and c.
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
        // Vendor and missing interfaces are read before the machine's lock is taken.
        const bool amd = identity().vendor == "AuthenticAMD";
        const unsigned gone = missingInterfaces();
        Machine& m = machine();
        std::unique_lock lock(m.mutex);
        const Shape& current = currentShape(m);
        // Rebuilt when the counts of processors, cores or packages, the vendor or the missing
        // interfaces differ from those of the last build, or when nothing has been built yet.
        if (current.places.size() != places_ || current.cores.size() != cores_ ||
            current.packages.size() != packages_ || amd != amd_ || gone != gone_ || files_.empty()) {
            places_ = current.places.size();
            cores_ = current.cores.size();
            packages_ = current.packages.size();
            amd_ = amd;
            gone_ = gone;
            // The copy lets build run without the machine's lock; files_ stays guarded by mutex_,
            // which the caller holds.
            const Shape shape = current;  // copied only when the files are made again
            lock.unlock();
            build(shape);
        }
        return files_;
    }

    void build(const Shape& shape) const {
        // Called with mutex_ held; the map is made whole from scratch each time.
        files_.clear();
        // A core's events are read on its first thread, a package's on its first processor.
        std::vector<int> coreReaders;
        std::vector<int> packageReaders;
        for (const auto& [core, processors] : shape.cores) {
            coreReaders.push_back(processors.front());
        }
        for (const auto& [package, processors] : shape.packages) {
            packageReaders.push_back(processors.front());
        }
        std::sort(coreReaders.begin(), coreReaders.end());
        std::sort(packageReaders.begin(), packageReaders.end());
        const std::string coreMask = listText(coreReaders);
        const std::string packageMask = listText(packageReaders);
        // Writes one PMU folder: type, format, an optional cpumask (msr has none) and its events;
        // power events also get a 2^-32 scale and a Joules unit to match energyCount.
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
        // Each family is left out when its bit is set in the missing interfaces.
        if ((gone_ & Msr) == 0) {
            pmu("msr", MsrPmuType, nullptr,
                {{"tsc", "event=0x00"}, {"aperf", "event=0x01"}, {"mperf", "event=0x02"}});
        }
        if ((gone_ & Cstate) == 0) {
            pmu("cstate_core", CstateCorePmuType, coreMask.c_str(),
                {{"c1-residency", "event=0x00"}, {"c6-residency", "event=0x02"}});
            pmu("cstate_pkg", CstatePkgPmuType, packageMask.c_str(), {{"c6-residency", "event=0x02"}});
        }
        if ((gone_ & Power) == 0) {
            pmu("power", PowerPmuType, packageMask.c_str(),
                {{"energy-cores", "event=0x01"}, {"energy-pkg", "event=0x02"}, {"energy-ram", "event=0x03"}});
        }
        // A disk's sensor beside the processor's, as on most machines.
        files_["class/hwmon/hwmon0/name"] = {File::Text, "nvme"};
        // The disk's hwmon0 is made even when Hwmon is missing; only the processor sensors go.
        files_["class/hwmon/hwmon0/temp1_label"] = {File::Text, "Composite"};
        files_["class/hwmon/hwmon0/temp1_input"] = {File::Text, "38850"};
        if ((gone_ & Hwmon) != 0) {
            return;
        }
        // One hwmon device a package, as both drivers have.
        int device = 1;
        // Packages get hwmon1, hwmon2 and so on in package order.
        for (const auto& [package, processors] : shape.packages) {
            const std::string cpu = "class/hwmon/hwmon" + std::to_string(device++) + "/";
            std::size_t channel = 1;
            // Channels count up within one device: temp1, temp2 and so on, each a label and an
            // input.
            const auto sensor = [&](const std::string& label, std::vector<int> of) {
                const std::string temp = cpu + "temp" + std::to_string(channel++);
                files_[temp + "_label"] = {File::Text, label, {}};
                files_[temp + "_input"] = {File::Celsius, "", std::move(of)};
            };
            if (amd_) {
                files_[cpu + "name"] = {File::Text, "k10temp", {}};
                sensor("Tctl", processors);
                sensor("Tdie", processors);
                // Groups by position in the package's list: 20 processors give Tccd1 over the
                // first 8, Tccd2 over the next 8 and Tccd3 over the last 4.
                for (std::size_t ccd = 0; ccd * ProcessorsPerCcd < processors.size(); ++ccd) {
                    const auto first =
                        processors.begin() + static_cast<std::ptrdiff_t>(ccd * ProcessorsPerCcd);
                    const auto end =
                        processors.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(processors.size(), (ccd + 1) * ProcessorsPerCcd));
                    sensor("Tccd" + std::to_string(ccd + 1), std::vector<int>(first, end));
                }
            } else {
                files_[cpu + "name"] = {File::Text, "coretemp", {}};
                sensor("Package id " + std::to_string(package), processors);
                // coretemp has one sensor per core of this package, over that core's threads.
                for (const auto& [core, threads] : shape.cores) {
                    if (core.first == package) {
                        sensor("Core " + std::to_string(core.second), threads);
                    }
                }
            }
        }
    }

    // Mutable because the const read and list build the cache.
    mutable std::mutex mutex_;
    mutable std::map<std::string, File> files_;
    mutable std::size_t places_ = 0;
    mutable std::size_t cores_ = 0;
    mutable std::size_t packages_ = 0;
    mutable bool amd_ = false;
    mutable unsigned gone_ = 0;
};

}  // namespace

// Moves the temperature toward a target that rises with cycles per tick, with the time constant.
// For ticks equal to hertz (one second) and as many cycles as ticks, the target is AmbientCelsius
// + RiseCelsius and the gap shrinks by exp(-1 / TimeConstantSeconds). Zero ticks return the
// temperature unchanged, with no division by zero.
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

// Splits on commas and skips empty names, so ",msr," gives Msr alone. Because the loop runs while
// start <= size, the last name is handled, and "" gives one empty name and no interfaces.
// "msr,foo,hwmon" gives Msr | Hwmon and unknown "foo".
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

// Any other type is not a sensor PMU.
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

namespace {

// Every sensor count of the machine at one instant. The counts move in steps of a millisecond, as the
// energy counters of a real package do: the dozens of reads of one sampling take one snapshot rather than
// bringing every processor up to date for each.
struct SensorSnapshot {
    // Whether a snapshot was ever taken; the first call always takes one.
    bool taken = false;
    std::uint64_t nanoseconds = 0;
    std::uint64_t tsc = 0;
    // By processor: its own counts, its core's idle time (its least idle thread's) and its package's.
    std::vector<std::uint64_t> aperf, mperf, coreIdle, packageC6, packageEnergy, packageCoreEnergy,
        packageRam;
};

// Counts stay fixed for up to this long.
constexpr std::uint64_t SnapshotStep = 1'000'000;  // ns

const SensorSnapshot& snapshot(Machine& m) {
    static SensorSnapshot kept;
    const std::uint64_t now = m.nanoseconds();
    const std::size_t count = m.cores.size();
    // Reused only for the same processor count within a millisecond; a clock that went back, as
    // after a rebase, forces a new one.
    if (kept.taken && kept.aperf.size() == count && now >= kept.nanoseconds &&
        now - kept.nanoseconds < SnapshotStep) {
        return kept;
    }
    m.catchUpAll();
    const Shape& shape = currentShape(m);
    kept.taken = true;
    kept.nanoseconds = now;
    kept.tsc = m.tscAt(now);
    kept.aperf.assign(count, 0);
    kept.mperf.assign(count, 0);
    kept.coreIdle.assign(count, 0);
    kept.packageC6.assign(count, 0);
    kept.packageEnergy.assign(count, 0);
    kept.packageCoreEnergy.assign(count, 0);
    kept.packageRam.assign(count, 0);
    for (std::size_t p = 0; p < count; ++p) {
        const Core& core = m.cores[p];
        // aperf counts cycles run; mperf counts busy time in time-stamp ticks.
        kept.aperf[p] = core.total.userCycles + core.total.kernelCycles;
        kept.mperf[p] = core.total.busyTicks;
        kept.coreIdle[p] = idleTicks(core);
    }
    // A core sleeps only while every thread of it does: its idle time is its least idle thread's.
    std::map<int, std::uint64_t> deepest;  // package -> its least sleeping core's C6
    for (const auto& [place, threads] : shape.cores) {
        std::uint64_t idle = UINT64_MAX;
        for (int t : threads) {
            idle = std::min(idle, idleTicks(m.cores[static_cast<std::size_t>(t)]));
        }
        for (int t : threads) {
            kept.coreIdle[static_cast<std::size_t>(t)] = idle;
        }
        // A package's C6 is its least sleeping core's, at three quarters of that core's idle time:
        // a core idle for 1000 ticks gives 750.
        auto [it, fresh] = deepest.emplace(place.first, idle - idle / 4);
        if (!fresh) {
            it->second = std::min(it->second, idle - idle / 4);
        }
    }
    for (const auto& [package, processors] : shape.packages) {
        long double cycles = 0;
        for (int p : processors) {
            cycles += static_cast<long double>(kept.aperf[static_cast<std::size_t>(p)]);
        }
        // The package's own time is its first processor's.
        const long double powered =
            static_cast<long double>(m.cores[static_cast<std::size_t>(processors.front())].poweredTicks);
        for (int p : processors) {
            const auto i = static_cast<std::size_t>(p);
            kept.packageC6[i] = deepest.count(package) != 0 ? deepest[package] : 0;
            // Each processor of a package gets the same package counts; the core energy leaves out
            // the idle and RAM terms.
            kept.packageCoreEnergy[i] = energyCount(CoreWatts * cycles, m.hertz);
            kept.packageEnergy[i] = energyCount(IdleWatts * powered + CoreWatts * cycles, m.hertz);
            kept.packageRam[i] = energyCount(RamWatts * powered, m.hertz);
        }
    }
    // A processor the shape does not place is a core and a package of its own.
    for (const platform::ProcessorPlace& place : shape.places) {
        if (!place.known()) {
            const auto i = static_cast<std::size_t>(place.processor);
            const long double powered = static_cast<long double>(m.cores[i].poweredTicks);
            const long double cycles = static_cast<long double>(kept.aperf[i]);
            // Three quarters of the processor's own idle time, as for a core alone in its package.
            kept.packageC6[i] = kept.coreIdle[i] - kept.coreIdle[i] / 4;
            kept.packageCoreEnergy[i] = energyCount(CoreWatts * cycles, m.hertz);
            kept.packageEnergy[i] = energyCount(IdleWatts * powered + CoreWatts * cycles, m.hertz);
            kept.packageRam[i] = energyCount(RamWatts * powered, m.hertz);
        }
    }
    return kept;
}

}  // namespace

std::optional<std::uint64_t> sensorCount(std::uint32_t type, std::uint64_t config, int cpu) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    // Rejecting config of 16 or more keeps type * 16 + config one key per pair; an offline
    // processor gives nothing.
    if (cpu < 0 || static_cast<std::size_t>(cpu) >= m.cores.size() || config >= 16 ||
        !m.cores[static_cast<std::size_t>(cpu)].online) {
        return std::nullopt;
    }
    const SensorSnapshot& s = snapshot(m);
    const auto i = static_cast<std::size_t>(cpu);
    switch (type * 16 + config) {
        case MsrPmuType * 16 + 0:
            return s.tsc;
        case MsrPmuType * 16 + 1:
            return s.aperf[i];
        case MsrPmuType * 16 + 2:
            return s.mperf[i];
        case CstateCorePmuType * 16 + 0:
            // A core's idle time is split into a quarter C1 and three quarters C6: 1000 idle ticks
            // give 250 and 750.
            return s.coreIdle[i] / 4;
        case CstateCorePmuType * 16 + 2:
            return s.coreIdle[i] - s.coreIdle[i] / 4;
        case CstatePkgPmuType * 16 + 2:
            return s.packageC6[i];
        case PowerPmuType * 16 + 1:
            return s.packageCoreEnergy[i];
        case PowerPmuType * 16 + 2:
            return s.packageEnergy[i];
        case PowerPmuType * 16 + 3:
            return s.packageRam[i];
        default:
            return std::nullopt;
    }
}

}  // namespace sim

namespace platform {

// One tree for the process, made on first use.
const SysfsTree& machineSysfs() {
    static const sim::SimSysfs tree;
    return tree;
}

}  // namespace platform
