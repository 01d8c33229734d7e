// --serve: /metrics over HTTP for Prometheus, served by cpp-httplib on threads of its own. A scrape never
// waits for a sampling: the run publishes each finished one here (a pointer swapped under a mutex), and a
// scrape renders the last one it finds. Connections are bounded (a few workers and a short queue; beyond
// that, new ones wait in the kernel's backlog), and each read and write has a timeout, so slow or many
// clients cost a worker for a while and never the sampling.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "headless/metrics_text.h"

namespace httplib {
class Server;
}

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
    int workers = 4;             // requests served at once
    int queued = 32;             // accepted connections waiting for a worker
    int timeoutSeconds = 5;      // for each read and each write on a connection
    int keepAliveRequests = 10;  // requests on one connection before it is closed
};

class MetricsServer {
  public:
    MetricsServer(const LatestSampling& latest, BuildInfo build, ServerLimits limits = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds the address and starts serving; throws std::runtime_error with the reason when it cannot.
    // Port 0 takes any free port; port() then tells which.
    void start(const std::string& address, int port);
    int port() const { return port_; }
    // Stops accepting, lets the requests in progress end (each within its timeouts) and joins the threads.
    void stop();

  private:
    const LatestSampling& latest_;
    BuildInfo build_;
    ServerLimits limits_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace headless
