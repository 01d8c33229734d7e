// /metrics over HTTP: the answers to what a scraper and what a stranger asks, and scrapes that run while
// samplings are published (built with the sanitizers, this is the race test).
#include "headless/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<const headless::PublishedSampling> sampling(std::uint64_t sequence) {
    auto published = std::make_shared<headless::PublishedSampling>();
    published->sampling.sequence = sequence;
    for (int cpu = 0; cpu < 4; ++cpu) {
        measure::ProcessorFigures figures;
        figures.processor = cpu;
        figures.usage = 10.0f * static_cast<float>(cpu);
        figures.cyclesTotal = sequence * 1000;
        published->sampling.processors.push_back(figures);
    }
    return published;
}

struct Served : testing::Test {
    headless::LatestSampling latest;
    headless::MetricsServer server{latest, {"kvt-sim", "0.1", "msr"}, {2, 4, 1, 10}};
    void SetUp() override { server.start("127.0.0.1", 0); }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(5, 0);
        return c;
    }
};

TEST_F(Served, AnswersTheScraperAndTurnsAwayEverythingElse) {
    latest.publish(sampling(2));
    httplib::Client c = client();
    const auto metrics = c.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(metrics->body.find("kvt_intervals_total 2\n"), std::string::npos) << metrics->body;
    EXPECT_NE(metrics->body.find("kvt_cpu_usage_ratio{cpu=\"3\"} 0.3\n"), std::string::npos);

    const auto open = c.Get("/metrics", {{"Accept", "application/openmetrics-text;version=1.0.0"}});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->get_header_value("Content-Type"),
              "application/openmetrics-text; version=1.0.0; charset=utf-8");
    EXPECT_EQ(open->body.substr(open->body.size() - 6), "# EOF\n");

    const auto head = c.Head("/metrics");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");

    for (const char* path : {"/", "/metrics/", "/../metrics", "/metricsx", "/%2e%2e/metrics"}) {
        const auto other = c.Get(path);
        ASSERT_TRUE(other) << path;
        EXPECT_EQ(other->status, 404) << path;
    }
    const auto post = c.Post("/metrics", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
    const auto remove = c.Delete("/metrics");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->status, 405);
}

TEST_F(Served, BeforeTheFirstSamplingTheBuildIsServed) {
    const auto metrics = client().Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->body.find("kvt_cpu_"), std::string::npos);
    EXPECT_NE(metrics->body.find("kvt_build_info{program=\"kvt-sim\""), std::string::npos);
}

// A connection that says nothing holds a worker only until its read times out; the other worker serves.
TEST_F(Served, ASilentClientDoesNotStopTheScrapes) {
    latest.publish(sampling(1));
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (int i = 0; i < 3; ++i) {
        const auto metrics = client().Get("/metrics");
        ASSERT_TRUE(metrics);
        EXPECT_EQ(metrics->status, 200);
    }
    char byte = 0;
    EXPECT_EQ(::read(silent, &byte, 1), 0) << "the server closes the silent connection at its timeout";
    ::close(silent);
}

TEST_F(Served, ScrapesReadWhilePublishingGoesOnAndStopEndsEveryThread) {
    // A sampling is there before the first scrape, however late the publisher's thread gets going.
    latest.publish(sampling(1));
    std::atomic<bool> publishing{true};
    std::thread publisher([&] {
        for (std::uint64_t n = 2; publishing; ++n) {
            latest.publish(sampling(n));
        }
    });
    std::vector<std::thread> scrapers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i) {
        scrapers.emplace_back([&] {
            httplib::Client c = client();
            for (int j = 0; j < 20; ++j) {
                const auto metrics = c.Get("/metrics");
                if (metrics && metrics->status == 200 &&
                    metrics->body.find("kvt_cpu_cycles_total{cpu=\"3\"}") != std::string::npos) {
                    ++answered;
                }
            }
        });
    }
    for (std::thread& scraper : scrapers) {
        scraper.join();
    }
    publishing = false;
    publisher.join();
    EXPECT_EQ(answered, 80);
    server.stop();
    EXPECT_FALSE(client().Get("/metrics")) << "nothing listens after stop";
}

TEST(MetricsServer, AnAddressItCannotListenOnIsAClearError) {
    headless::LatestSampling latest;
    headless::MetricsServer first(latest, {});
    first.start("127.0.0.1", 0);
    headless::MetricsServer second(latest, {});
    try {
        second.start("127.0.0.1", first.port());
        FAIL() << "the port is taken";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(
            std::string(error.what()).rfind("cannot listen on 127.0.0.1:" + std::to_string(first.port()), 0),
            0u)
            << error.what();
    }
    EXPECT_THROW(second.start("192.0.2.1", 0), std::runtime_error);  // not this machine's
}

}  // namespace
