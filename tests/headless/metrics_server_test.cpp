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
#include <cerrno>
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

headless::ServerLimits shortLimits() {
    headless::ServerLimits limits;
    limits.connections = 32;
    limits.connectionsPerAddress = 16;
    limits.idle = std::chrono::milliseconds(1000);
    limits.request = std::chrono::milliseconds(300);
    return limits;
}

// A client that speaks raw bytes, as a hostile one would.
class RawClient {
  public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const timeval guard{10, 0};  // a server that never answers fails the test rather than hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Everything until the server closes the connection (or the guard runs out).
    std::string readToEnd() const {
        std::string all;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // True when the server closed the connection (a read sees its end, or a reset).
    bool closedByServer() const {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno == ECONNRESET)) {
                return true;
            }
            if (got < 0) {
                return false;
            }
        }
    }

  private:
    int fd_;
    bool connected_ = false;
};

std::vector<std::string> statusLines(const std::string& answers) {
    std::vector<std::string> lines;
    for (std::size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
         at = answers.find("HTTP/1.1 ", at + 1)) {
        lines.push_back(answers.substr(at, answers.find("\r\n", at) - at));
    }
    return lines;
}

struct Served : testing::Test {
    headless::LatestSampling latest;
    headless::MetricsServer server{latest, {"kvt-sim", "0.1", "msr"}, shortLimits()};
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

// Silent and slow connections hold no thread: scrapes are answered beside them, and each of them is closed
// when its time is up (a request that began gets 408 first).
TEST_F(Served, SilentAndSlowClientsAreClosedInTimeAndHoldUpNoScrape) {
    latest.publish(sampling(1));
    RawClient silent(server.port());
    RawClient slow(server.port());
    ASSERT_TRUE(silent.connected() && slow.connected());
    slow.send("GET /met");
    for (int i = 0; i < 3; ++i) {
        const auto metrics = client().Get("/metrics");
        ASSERT_TRUE(metrics);
        EXPECT_EQ(metrics->status, 200);
    }
    EXPECT_EQ(statusLines(slow.readToEnd()), std::vector<std::string>{"HTTP/1.1 408 Request Timeout"});
    EXPECT_TRUE(silent.closedByServer());
}

// Pipelined requests are answered in order on the one connection; a body ends it after its answer; Range
// changes nothing.
TEST_F(Served, PipelinedRequestsAreAnsweredInOrder) {
    latest.publish(sampling(3));
    RawClient pipelined(server.port());
    pipelined.send(
        "GET /metrics HTTP/1.1\r\nRange: bytes=0-0,0-,0-\r\n\r\n"
        "GET /nothing HTTP/1.1\r\n\r\n"
        "HEAD /metrics HTTP/1.1\r\n\r\n"
        "POST /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nGET "
        "GET /metrics HTTP/1.1\r\n\r\n");
    const std::string answers = pipelined.readToEnd();
    EXPECT_EQ(statusLines(answers),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK",
                                        "HTTP/1.1 405 Method Not Allowed"}))
        << answers;
    // The first answer is the whole text, not a range of it.
    const auto whole = client().Get("/metrics");
    ASSERT_TRUE(whole);
    EXPECT_NE(answers.find(whole->body), std::string::npos);
    EXPECT_EQ(answers.find("206"), std::string::npos);
}

// Heads past their bounds are refused as soon as the bound is passed, whatever else the client sends.
TEST_F(Served, HeadsPastTheirBoundsAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* status;
    };
    const Case cases[] = {
        {"a long request line", "GET /" + std::string(9000, 'a'), "HTTP/1.1 414 URI Too Long"},
        {"endless headers", "GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'y'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"many small headers",
         "GET /metrics HTTP/1.1\r\n" +
             [] {
                 std::string many;
                 for (int i = 0; i < 2000; ++i) {
                     many += "X-" + std::to_string(i) + ": y\r\n";
                 }
                 return many;
             }(),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12),
         "HTTP/1.1 400 Bad Request"},
        {"another version", "GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
    };
    for (const Case& c : cases) {
        RawClient hostile(server.port());
        hostile.send(c.bytes);
        EXPECT_EQ(statusLines(hostile.readToEnd()), std::vector<std::string>{c.status}) << c.name;
    }
    EXPECT_TRUE(client().Get("/metrics")) << "the server goes on serving";
}

// At the limit of connections from one address, a new one takes the place of the longest waiting, so a
// scraper always gets in.
TEST_F(Served, AFullAddressMakesRoomForTheNewestConnection) {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(idle.back()->connected());
        client().Get("/nothing");  // the server has taken each in turn before the next comes
    }
    const auto metrics = client().Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_TRUE(idle.front()->closedByServer()) << "the oldest idle connection made room";
}

// Stop ends at once, with connections open in every state.
TEST_F(Served, StopClosesEveryConnectionAtOnce) {
    RawClient idle(server.port());
    RawClient slow(server.port());
    slow.send("GET /metrics HTTP/1.1\r\nX: ");
    RawClient reader(server.port());
    ASSERT_TRUE(client().Get("/metrics"));  // the three are in before the stop
    server.stop();
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(slow.closedByServer());
    EXPECT_TRUE(reader.closedByServer());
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

// A socket listening on a free port of 127.0.0.1.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Why --serve cannot listen: the kernel's reason, with a word on what it means.
TEST(MetricsServer, AnAddressItCannotListenOnIsAClearError) {
    const Listener taken;
    struct Case {
        std::string address;
        int port;
        std::string message;
    } cases[] = {
        {"127.0.0.1", taken.port,
         "cannot listen on 127.0.0.1:" + std::to_string(taken.port) +
             ": Address already in use (another program listens there)"},
        {"192.0.2.1", 9100,
         "cannot listen on 192.0.2.1:9100: Cannot assign requested address (the address is not this "
         "machine's)"},
        {"no-such-host.invalid", 9100, "(the address cannot be resolved)"},
    };
    headless::LatestSampling latest;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        headless::MetricsServer server(latest, {});
        try {
            server.start(c.address, c.port);
            ADD_FAILURE() << "it listens";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(MetricsServer, AnAddressIsWrittenAsUsersWriteIt) {
    EXPECT_EQ(headless::listenAddress("127.0.0.1", 9100), "127.0.0.1:9100");
    EXPECT_EQ(headless::listenAddress("::1", 9100), "[::1]:9100");
    EXPECT_EQ(headless::listenAddress("0.0.0.0", 80), "0.0.0.0:80");
}

}  // namespace
