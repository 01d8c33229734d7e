// What the headless run costs besides the sampling itself: per interval (publishing the sampling for the
// scrapes, the table and a JSON line) and per scrape (rendering /metrics, and a whole scrape over loopback
// HTTP on a kept-alive connection, with the CPU of the client and the server threads together), for a
// machine of 8 and of 64 logical processors.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <vector>

#include "headless/json_lines.h"
#include "headless/metrics_server.h"
#include "headless/metrics_text.h"
#include "headless/sampling_table.h"

namespace {

std::shared_ptr<headless::PublishedSampling> machine(int processors) {
    auto published = std::make_shared<headless::PublishedSampling>();
    published->sampling.sequence = 123456;
    published->wallSeconds = 1797000000.125;
    for (int cpu = 0; cpu < processors; ++cpu) {
        measure::ProcessorFigures f;
        f.processor = cpu;
        f.usage = 37.25f + static_cast<float>(cpu);
        f.ipc = 1.2345678 + cpu;
        f.frequency = 3399.987654;
        f.turbo = 1.0;
        f.cpuRate = 20.57613f;
        f.tscDelta = 3'400'000'000;
        f.cyclesDelta = 1'234'567'890;
        f.instructionsDelta = 1'523'456'789;
        f.tscTotal = 1'234'567'890'123'456;
        f.cyclesTotal = 345'678'901'234'567;
        f.instructionsTotal = 456'789'012'345'678;
        published->sampling.processors.push_back(f);
    }
    // One package, two threads a core, the threads of a core numbered half the machine apart.
    auto places = std::make_shared<std::vector<platform::ProcessorPlace>>();
    for (int cpu = 0; cpu < processors; ++cpu) {
        places->push_back({cpu, 0, cpu % (processors / 2), cpu / (processors / 2)});
    }
    published->places = places;
    return published;
}

void perIntervalPublishTableAndJson(benchmark::State& bench) {
    const auto sampling = machine(static_cast<int>(bench.range(0)));
    headless::LatestSampling latest;
    headless::SamplingTable table(0, *sampling->places);
    for (auto _ : bench) {
        auto copy = std::make_shared<headless::PublishedSampling>(*sampling);
        latest.publish(copy);
        benchmark::DoNotOptimize(table.print(copy->sampling, copy->wallSeconds));
        benchmark::DoNotOptimize(headless::jsonLine(copy->sampling, copy->wallSeconds, *copy->places));
    }
}
BENCHMARK(perIntervalPublishTableAndJson)->Arg(8)->Arg(64);

void perScrapeRender(benchmark::State& bench) {
    const auto sampling = machine(static_cast<int>(bench.range(0)));
    const headless::BuildInfo build{"kvt", "0.1", "perf"};
    std::size_t bytes = 0;
    for (auto _ : bench) {
        const std::string text =
            headless::renderMetrics(sampling.get(), build, headless::MetricsFormat::Prometheus);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    bench.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(perScrapeRender)->Arg(8)->Arg(64);

void perScrapeOverHttp(benchmark::State& bench) {
    headless::LatestSampling latest;
    latest.publish(machine(static_cast<int>(bench.range(0))));
    headless::ServerLimits limits;
    limits.requestsPerConnection = 1'000'000;  // one connection for every scrape of the run
    headless::MetricsServer server(latest, {"kvt", "0.1", "perf"}, limits);
    server.start("127.0.0.1", 0);
    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as Prometheus does
    for (auto _ : bench) {
        const auto response = client.Get("/metrics");
        if (!response || response->status != 200) {
            bench.SkipWithError("the scrape failed");
            break;
        }
    }
    server.stop();
}
BENCHMARK(perScrapeOverHttp)->Arg(8)->Arg(64)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
