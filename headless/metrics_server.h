// --serve: /metrics over HTTP for Prometheus, on one thread of its own that waits on every connection at
// once (epoll). A scrape never waits for a sampling: the run publishes each finished one here (a pointer
// swapped under a mutex), and a scrape is answered from the last one, rendered once for every scrape that
// asks for it. The server faces clients it cannot trust, so everything a client can make it hold is
// bounded: the bytes of a request head, the time a whole request may take to arrive (not each read), the
// time an answer may take to leave, and the connections open in all and from one address. When a limit on
// connections is reached, a new connection takes the place of the one that has waited longest without
// asking anything, so that a scraper always gets in.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "headless/http_request.h"
#include "headless/metrics_text.h"

namespace headless {

// The last finished sampling, shared between the run (which publishes) and the scrapes (which read).
class LatestSampling {
  public:
    void publish(std::shared_ptr<const PublishedSampling> sampling);
    std::shared_ptr<const PublishedSampling> last() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const PublishedSampling> last_;
};

struct ServerLimits {
    int connections = 256;                     // open at once, in all
    int connectionsPerAddress = 64;            // open at once from one client address
    HeadBounds head;                           // the request line and the whole head
    std::chrono::milliseconds idle{10'000};    // an open connection waits this long for a request to begin
    std::chrono::milliseconds request{2'000};  // from a request's first byte to its whole head
    std::chrono::milliseconds answer{5'000};   // for an answer to leave, whole
    std::chrono::milliseconds closing{1'000};  // reading what a closed connection's client still sends
    int requestsPerConnection = 100;
};

// ADDRESS:PORT as a user writes it, an IPv6 address in brackets.
std::string listenAddress(const std::string& address, int port);

class MetricsServer {
  public:
    MetricsServer(const LatestSampling& latest, BuildInfo build, ServerLimits limits = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds the address and starts serving; throws std::runtime_error with the kernel's reason when it
    // cannot ("cannot listen on ADDRESS:PORT: REASON").
    // Port 0 takes any free port; port() then tells which.
    void start(const std::string& address, int port);
    int port() const { return port_; }
    // Closes the listening socket and every connection at once, whatever their clients are doing, and joins
    // the server's thread.
    void stop();

  private:
    class Loop;
    const LatestSampling& latest_;
    BuildInfo build_;
    ServerLimits limits_;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace headless
