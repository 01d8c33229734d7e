// The sensors of a set of processors: which processor reads each core's and each package's events (the
// PMU's cpumask), the events opened once, and each distinct descriptor read once a reading, however many
// processors share its core or package.
#include "platform/sensor_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/hwmon_temperatures.h"
#include "platform/pmu_events.h"
#include "platform/processor.h"
#include "platform/sensor_events.h"

namespace platform {
namespace {

// Marks an index that was never asked (no processor reads it, or the PMU lacks the event); value()
// turns it into a missing reading.
constexpr std::size_t None = static_cast<std::size_t>(-1);
constexpr std::uint64_t CelsiusPeriod = 900'000'000;  // ns: once a second, give or take a timer's step

// A state's short name: "c6-residency" is "c6".
std::string stateName(const std::string& event) {
    // find gives npos when there is no '-', and substr(0, npos) keeps the whole name, so "tsc"
    // stays "tsc".
    return event.substr(0, event.find('-'));
}

// A permission refusal of an energy event gets its own wording, because openSensorEvents never
// passes those to the helper; any other error is shown with strerror's text.
std::string refusal(const std::string& pmu, int error, int processor) {
    const std::string where = "the " + pmu + " PMU's events on processor " + std::to_string(processor);
    if (error == EACCES || error == EPERM) {
        if (pmu == EnergyPmu) {
            return "kvt may not read " + where +
                   " (perf_event_paranoid above 0 and no CAP_PERFMON), and kvt's helper does not hand out "
                   "energy readings: they are a side channel";
        }
        return "kvt may not read " + where +
               " (perf_event_paranoid above 0 and no CAP_PERFMON), and kvt's "
               "helper did not open them";
    }
    return "the kernel refused " + where + ": " + std::strerror(error);
}

// Everything is opened in the constructor; read() only reads the descriptors and fills a
// SensorReading. Row and Package hold indexes into opened_, whose order is that of the asks,
// because openSensorEvents answers in the order asked.
class PmuSensorReader final : public SensorReader {
  public:
    PmuSensorReader(PerfKernel& kernel, PerfHelper* helper, const SysfsTree& sysfs,
                    const std::vector<ProcessorPlace>& places, const std::vector<int>& processors)
        : kernel_(kernel), sysfs_(sysfs) {
        const PmuEvents events = readPmuEvents(sysfs);
        const std::vector<ProcessorPlace> byNumber = placesByProcessor(places);
        // A processor that `places` does not cover keeps its number, with -1 for everything else,
        // so reader() treats it as a processor of unknown place.
        const auto placeOf = [&](int processor) {
            return processor >= 0 && static_cast<std::size_t>(processor) < byNumber.size()
                       ? byNumber[static_cast<std::size_t>(processor)]
                       : ProcessorPlace{processor, -1, -1, -1};
        };
        // An empty `processors` means every processor in `places`, sorted so that rows_ come out
        // ascending, as they would from a caller's list.
        std::vector<int> chosen = processors;
        if (chosen.empty()) {
            for (const ProcessorPlace& p : places) {
                chosen.push_back(p.processor);
            }
            std::sort(chosen.begin(), chosen.end());
        }

        // The states each PMU offers here, shallow to deep, the deepest kept where there are more.
        const auto statesOf = [&](const char* pmu, std::size_t most, std::vector<std::string>& names) {
            std::vector<std::string> found;
            for (const KnownPmu& known : knownPmus()) {
                if (std::strcmp(known.name, pmu) != 0) {
                    continue;
                }
                for (const char* event : known.events) {
                    if (events.find(pmu, event) != nullptr) {
                        found.push_back(event);
                    }
                }
            }
            // Keeps the last `most`, which are the deepest ones, since knownPmus() lists them
            // shallow to deep. For example, five found with most 4 drops only the first.
            if (found.size() > most) {
                found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(most));
            }
            for (const std::string& event : found) {
                names.push_back(stateName(event));
            }
            // Returns the full event names for asking, while `names` gets the short state names
            // for the columns, in the same order.
            return found;
        };
        const std::vector<std::string> coreEvents =
            statesOf("cstate_core", MaxCoreStates, columns_.coreStates);
        const std::vector<std::string> packageEvents =
            statesOf("cstate_pkg", MaxPackageStates, columns_.packageStates);

        // Who reads a core's or a package's events: the processor of its cpumask in the same core or
        // package; without a cpumask, the first chosen processor of it.
        const auto reader = [&](const PmuEvent& event, const ProcessorPlace& place, bool byCore) {
            const auto same = [&](int processor) {
                const ProcessorPlace other = placeOf(processor);
                return other.package == place.package && (!byCore || other.core == place.core);
            };
            // A processor of unknown place is read only on itself, and only when the PMU gives no
            // cpumask; otherwise -1, which ask() turns into None.
            if (!place.known()) {
                return event.readOn.empty() ? place.processor : -1;
            }
            // The first candidate in the same package (and, for core events, the same core) wins.
            // With no such candidate the event is not read for this place.
            const std::vector<int>& candidates = event.readOn.empty() ? chosen : event.readOn;
            for (int processor : candidates) {
                if (same(processor)) {
                    return processor;
                }
            }
            return -1;
        };

        // Every event to open, each (event, processor) once.
        std::vector<SensorEventAsk> asks;
        std::map<std::pair<std::string, int>, std::size_t> asked;  // event "pmu/name", processor -> ask
        // Returns an index into asks, and so into opened_. Asking the same event on the same
        // processor again gives the first index, so processors that share a core or package share
        // one descriptor. A negative processor, an event this machine lacks, or one outside
        // knownPmus() gives None.
        const auto ask = [&](const char* pmu, const std::string& name, int processor) -> std::size_t {
            if (processor < 0) {
                return None;
            }
            const auto key = std::make_pair(std::string(pmu) + "/" + name, processor);
            if (const auto it = asked.find(key); it != asked.end()) {
                return it->second;
            }
            SensorEventAsk a;
            if (events.find(pmu, name) == nullptr || !knownPlace(pmu, name, a)) {
                return None;
            }
            a.processor = processor;
            asks.push_back(a);
            return asked[key] = asks.size() - 1;
        };

        const PmuEvent* aperf = events.find("msr", "aperf");
        const PmuEvent* mperf = events.find("msr", "mperf");
        // The tsc is asked once, on the first chosen processor, not on each row.
        if (!chosen.empty() && events.find("msr", "tsc") != nullptr) {
            tsc_ = ask("msr", "tsc", chosen.front());
        }
        std::map<int, std::size_t> packageIndex;
        for (int processor : chosen) {
            const ProcessorPlace place = placeOf(processor);
            Row row;
            row.counts.processor = processor;
            row.counts.package = place.package;
            // aperf and mperf are asked only as a pair, since a busy clock needs both.
            if (aperf != nullptr && mperf != nullptr) {
                row.aperf = ask("msr", "aperf", processor);
                row.mperf = ask("msr", "mperf", processor);
            }
            for (std::size_t s = 0; s < coreEvents.size(); ++s) {
                const PmuEvent* e = events.find("cstate_core", coreEvents[s]);
                // `e` cannot be null here: coreEvents holds only events that events.find found in
                // statesOf.
                row.residency[s] = ask("cstate_core", coreEvents[s], reader(*e, place, true));
            }
            rows_.push_back(row);
            // The map gathers each known package once and iterates in ascending order, so
            // packages_ and the readings' package lists come out in package order. A package of -1
            // (unknown) gets no Package.
            if (place.package >= 0 && packageIndex.count(place.package) == 0) {
                packageIndex[place.package] = 0;
            }
        }
        for (auto& [package, index] : packageIndex) {
            index = packages_.size();
            // A place of the package alone; with byCore false in reader(), its core is never
            // compared.
            ProcessorPlace place{-1, package, 0, 0};
            Package p;
            p.counts.package = package;
            for (std::size_t s = 0; s < packageEvents.size(); ++s) {
                const PmuEvent* e = events.find("cstate_pkg", packageEvents[s]);
                p.residency[s] = ask("cstate_pkg", packageEvents[s], reader(*e, place, false));
            }
            if (const PmuEvent* e = events.find("power", "energy-pkg"); e != nullptr) {
                p.energy = ask("power", "energy-pkg", reader(*e, place, false));
                // Each package asks the same event, so the scale is the same each time it is
                // overwritten.
                energyScale_ = e->scale;
            }
            if (const PmuEvent* e = events.find("power", "energy-ram"); e != nullptr) {
                p.ram = ask("power", "energy-ram", reader(*e, place, false));
                ramScale_ = e->scale;
            }
            packages_.push_back(p);
        }

        // opened_[i] answers asks[i]; values_ holds one slot for each descriptor, filled anew on
        // each read.
        opened_ = openSensorEvents(kernel, helper, events, asks);
        values_.resize(opened_.size());

        // A column's problem: the PMU's own, else the first refusal of one of its events.
        const auto problemOf = [&](const char* pmu, const std::vector<std::size_t>& used) -> std::string {
            if (std::string p = events.problemOf(pmu); !p.empty()) {
                return p;
            }
            // An event the figure cannot do without (aperf, mperf, energy-pkg) that the PMU lacks.
            for (const KnownPmu& known : knownPmus()) {
                if (std::strcmp(known.name, pmu) != 0) {
                    continue;
                }
                for (const PmuProblem& p : events.problems) {
                    for (const char* required : known.required) {
                        if (p.pmu == pmu && p.event == required) {
                            return p.reason;
                        }
                    }
                }
            }
            bool any = false;
            std::string first;
            for (std::size_t i : used) {
                if (i == None) {
                    continue;
                }
                if (opened_[i].fd >= 0) {
                    any = true;
                } else if (first.empty()) {
                    first = refusal(pmu, opened_[i].error, asks[i].processor);
                }
            }
            if (any) {
                return {};
            }
            return first.empty() ? "the " + std::string(pmu) + " PMU reads none of these processors" : first;
        };
        std::vector<std::size_t> busy, core, package, energy;
        for (const Row& row : rows_) {
            busy.push_back(row.aperf);
            busy.push_back(row.mperf);
            // All MaxCoreStates slots go in, including those beyond coreStates; they are None and
            // problemOf skips them.
            core.insert(core.end(), row.residency, row.residency + MaxCoreStates);
        }
        for (const Package& p : packages_) {
            package.insert(package.end(), p.residency, p.residency + MaxPackageStates);
            energy.push_back(p.energy);
        }
        columns_.busyClockProblem = problemOf("msr", busy);
        columns_.coreStateProblem = problemOf("cstate_core", core);
        columns_.packageStateProblem = problemOf("cstate_pkg", package);
        columns_.energyProblem = problemOf("power", energy);
        // Memory energy counts only when the energy column is had and at least one package's
        // energy-ram descriptor opened.
        columns_.ramEnergy = columns_.energyProblem.empty() &&
                             std::any_of(packages_.begin(), packages_.end(), [&](const Package& p) {
                                 return p.ram != None && opened_[p.ram].fd >= 0;
                             });
        // A PMU without problems that offers no residency event still leaves the column without
        // states, so it gets a reason too.
        if (columns_.coreStateProblem.empty() && columns_.coreStates.empty()) {
            columns_.coreStateProblem = "the cstate_core PMU offers no residency event here";
        }
        if (columns_.packageStateProblem.empty() && columns_.packageStates.empty()) {
            columns_.packageStateProblem = "the cstate_pkg PMU offers no residency event here";
        }

        // Temperatures: coretemp's core sensors by the core's id in its package; k10temp's none.
        sensors_ = findTemperatureSensors(sysfs);
        celsius_.resize(sensors_.sensors.size());
        for (Row& row : rows_) {
            const ProcessorPlace place = placeOf(row.counts.processor);
            for (std::size_t s = 0; s < sensors_.sensors.size(); ++s) {
                const TemperatureSensor& t = sensors_.sensors[s];
                // A row takes the core sensor whose package and index match its package and core
                // id. When several match, the last one found wins.
                if (t.kind == SensorKind::Core && t.package == place.package && t.index == place.core) {
                    row.sensor = s;
                }
            }
        }
        for (Package& p : packages_) {
            for (std::size_t s = 0; s < sensors_.sensors.size(); ++s) {
                const TemperatureSensor& t = sensors_.sensors[s];
                if (t.kind == SensorKind::Package && t.package == p.counts.package) {
                    p.sensor = s;
                }
            }
        }
        const bool anyCore =
            std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.sensor != None; });
        const bool anyPackage = std::any_of(packages_.begin(), packages_.end(),
                                            [](const Package& p) { return p.sensor != None; });
        // A problem of hwmon as a whole stands for both temperature columns.
        if (!sensors_.problem.empty()) {
            columns_.coreTemperatureProblem = columns_.packageTemperatureProblem = sensors_.problem;
        } else {
            if (!anyCore) {
                // k10temp gives one sensor per die, so core temperatures are explained rather than
                // just missing.
                const bool k10 =
                    std::any_of(sensors_.sensors.begin(), sensors_.sensors.end(),
                                [](const TemperatureSensor& t) { return t.driver == "k10temp"; });
                columns_.coreTemperatureProblem =
                    k10 ? "k10temp gives each die's temperature, not each core's"
                        : "hwmon gives no temperature of these processors' cores";
            }
            if (!anyPackage) {
                columns_.packageTemperatureProblem =
                    "hwmon gives no temperature of these processors' packages";
            }
        }
    }

    // Closes every descriptor in opened_, those the helper opened included, because the caller of
    // openSensorEvents owns them all.
    ~PmuSensorReader() override { closeSensorEvents(kernel_, opened_); }
    PmuSensorReader(const PmuSensorReader&) = delete;
    PmuSensorReader& operator=(const PmuSensorReader&) = delete;

    const SensorColumns& columns() const override { return columns_; }
    double energyScale() const override { return energyScale_; }
    double ramEnergyScale() const override { return ramScale_; }

    // Each descriptor is read once, however many rows refer to it. A failed or short read leaves
    // its value missing for this reading only.
    void read(SensorReading& reading) override {
        reading.nanoseconds = monotonicNanoseconds();
        for (std::size_t i = 0; i < opened_.size(); ++i) {
            values_[i].reset();
            std::uint64_t count = 0;
            if (opened_[i].fd >= 0 && kernel_.read(opened_[i].fd, &count, sizeof count) == sizeof count) {
                values_[i] = count;
            }
        }
        // hwmon's values change about once a second (coretemp updates them so): a faster sampling reads the
        // files no more often than that.
        const bool temperatures = !celsiusRead_ || reading.nanoseconds - celsiusAt_ >= CelsiusPeriod;
        if (temperatures) {
            celsiusRead_ = true;
            celsiusAt_ = reading.nanoseconds;
            for (std::size_t s = 0; s < sensors_.sensors.size(); ++s) {
                celsius_[s] = readCelsius(sysfs_, sensors_.sensors[s]);
            }
        }
        const auto value = [&](std::size_t i) {
            return i == None ? std::optional<std::uint64_t>() : values_[i];
        };
        reading.tsc = value(tsc_);
        // The halves combine as high·2³² + low; for example high 1 and low 2 give 4294967298.
        if (!reading.tsc) {
            // Without msr's tsc the residency counters are measured against the time-stamp counter read
            // here, at the same rate.
            const CounterHalves tsc = rdtsc();
            reading.tsc = std::uint64_t{tsc.high} << 32 | tsc.low;
        }
        // Resizing to the same row count keeps the caller's vectors from call to call, as
        // SensorReader::read promises.
        reading.processors.resize(rows_.size());
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const Row& row = rows_[r];
            ProcessorSensorCounts& out = reading.processors[r];
            out.processor = row.counts.processor;
            out.package = row.counts.package;
            out.aperf = value(row.aperf);
            out.mperf = value(row.mperf);
            for (std::size_t s = 0; s < MaxCoreStates; ++s) {
                out.residency[s] = value(row.residency[s]);
            }
            // A row without a matched sensor reports no temperature, even when other rows have
            // one.
            out.celsius = row.sensor == None ? std::nullopt : celsius_[row.sensor];
        }
        reading.packages.resize(packages_.size());
        for (std::size_t k = 0; k < packages_.size(); ++k) {
            const Package& p = packages_[k];
            PackageSensorCounts& out = reading.packages[k];
            out.package = p.counts.package;
            for (std::size_t s = 0; s < MaxPackageStates; ++s) {
                out.residency[s] = value(p.residency[s]);
            }
            out.energyPackage = value(p.energy);
            out.energyRam = value(p.ram);
            out.celsius = p.sensor == None ? std::nullopt : celsius_[p.sensor];
        }
    }

  private:
    // Indexes into opened_ (None: not asked).
    struct Row {
        ProcessorSensorCounts counts;
        std::size_t aperf = None;
        std::size_t mperf = None;
        // One None for each of MaxCoreStates' four slots, so a state that is never asked stays
        // None.
        std::size_t residency[MaxCoreStates] = {None, None, None, None};
        std::size_t sensor = None;
    };
    struct Package {
        PackageSensorCounts counts;
        // Seven Nones, one for each of MaxPackageStates.
        std::size_t residency[MaxPackageStates] = {None, None, None, None, None, None, None};
        std::size_t energy = None;
        std::size_t ram = None;
        std::size_t sensor = None;
    };

    PerfKernel& kernel_;
    const SysfsTree& sysfs_;
    SensorColumns columns_;
    std::vector<Row> rows_;
    std::vector<Package> packages_;
    std::size_t tsc_ = None;
    std::vector<OpenedEvent> opened_;
    std::vector<std::optional<std::uint64_t>> values_;
    TemperatureSensors sensors_;
    std::vector<std::optional<double>> celsius_;  // each sensor's, as last read
    // Kept apart from celsiusAt_ so the first read() reads temperatures whatever the clock says.
    bool celsiusRead_ = false;
    std::uint64_t celsiusAt_ = 0;
    double energyScale_ = 0;
    double ramScale_ = 0;
};

}  // namespace

// A reader is returned even when nothing opened; what is missing shows in columns()'s problems and
// in readings without values.
std::unique_ptr<SensorReader> openSensors(PerfKernel& kernel, PerfHelper* helper, const SysfsTree& sysfs,
                                          const std::vector<ProcessorPlace>& places,
                                          const std::vector<int>& processors) {
    return std::make_unique<PmuSensorReader>(kernel, helper, sysfs, places, processors);
}

}  // namespace platform
