// The sensor PMUs' figures of an interval.
#include "measure/pmu_figures.h"

#include <algorithm>

namespace measure {
namespace {

using Count = std::optional<std::uint64_t>;

std::optional<std::uint64_t> delta(const Count& before, const Count& now, unsigned bits = 64) {
    if (!before || !now) {
        return std::nullopt;
    }
    return counterDelta(*before, *now, bits);
}

// Residency as a share of the interval's time-stamp ticks. The counters are read one after another, not
// at one instant, so a state held throughout can come out a hair above the whole: kept to 0..100.
void residency(const std::vector<Count>& before, const std::vector<Count>& now,
               const std::optional<std::uint64_t>& ticks, std::vector<std::optional<double>>& percent) {
    percent.assign(std::min(before.size(), now.size()), std::nullopt);
    for (std::size_t i = 0; i < percent.size(); ++i) {
        const auto d = delta(before[i], now[i]);
        if (d && ticks && *ticks != 0) {
            const long double share =
                100.0L * static_cast<long double>(*d) / static_cast<long double>(*ticks);
            percent[i] = static_cast<double>(std::min(share, 100.0L));
        }
    }
}

std::optional<double> joules(const Count& before, const Count& now, double scale, unsigned bits) {
    const auto d = delta(before, now, bits);
    if (!d || !(scale > 0)) {
        return std::nullopt;
    }
    return static_cast<double>(static_cast<long double>(*d) * static_cast<long double>(scale));
}

std::optional<double> watts(const std::optional<double>& joules, std::uint64_t nanoseconds) {
    if (!joules || nanoseconds == 0) {
        return std::nullopt;
    }
    return static_cast<double>(static_cast<long double>(*joules) * 1e9L /
                               static_cast<long double>(nanoseconds));
}

}  // namespace

std::uint64_t counterDelta(std::uint64_t before, std::uint64_t now, unsigned bits) {
    const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    return (now - before) & mask;
}

CoreFigures coreFigures(const CoreCounts& before, const CoreCounts& now) {
    CoreFigures figures;
    coreFigures(before, now, figures);
    return figures;
}

void coreFigures(const CoreCounts& before, const CoreCounts& now, CoreFigures& figures) {
    figures.busyMegahertz.reset();
    const auto ticks = delta(before.tsc, now.tsc);
    const auto aperf = delta(before.aperf, now.aperf);
    const auto mperf = delta(before.mperf, now.mperf);
    const std::uint64_t nanoseconds = now.nanoseconds - before.nanoseconds;
    if (ticks && aperf && mperf && *mperf != 0 && nanoseconds != 0) {
        // The time-stamp rate of the interval, in MHz, times the clock's ratio to it while unhalted.
        const long double tscMegahertz =
            static_cast<long double>(*ticks) * 1e3L / static_cast<long double>(nanoseconds);
        figures.busyMegahertz = static_cast<double>(tscMegahertz * static_cast<long double>(*aperf) /
                                                    static_cast<long double>(*mperf));
    }
    residency(before.residency, now.residency, ticks, figures.residencyPercent);
}

PackageFigures packageFigures(const PackageCounts& before, const PackageCounts& now,
                              const EnergyCounters& energy) {
    PackageFigures figures;
    packageFigures(before, now, energy, figures);
    return figures;
}

void packageFigures(const PackageCounts& before, const PackageCounts& now, const EnergyCounters& energy,
                    PackageFigures& figures) {
    const std::uint64_t nanoseconds = now.nanoseconds - before.nanoseconds;
    residency(before.residency, now.residency, delta(before.tsc, now.tsc), figures.residencyPercent);
    figures.packageJoules = joules(before.energyPackage, now.energyPackage, energy.packageScale, energy.bits);
    figures.packageWatts = watts(figures.packageJoules, nanoseconds);
    figures.ramJoules = joules(before.energyRam, now.energyRam, energy.ramScale, energy.bits);
    figures.ramWatts = watts(figures.ramJoules, nanoseconds);
}

}  // namespace measure
