#include "headless/metrics_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

namespace headless {
namespace {

// httplib's own pool queues every accepted connection without a bound. This one holds at most `queued`;
// when it is full the accepting thread waits, and further clients wait in the kernel's listen backlog or
// are refused by it.
class BoundedQueue final : public httplib::TaskQueue {
  public:
    BoundedQueue(int workers, int queued) : limit_(static_cast<std::size_t>(queued)) {
        for (int i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ~BoundedQueue() override = default;  // shutdown() joins the workers

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return jobs_.size() < limit_ || shutdown_; });
        jobs_.push_back(std::move(fn));
        work_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shutdown_ = true;
        }
        work_.notify_all();
        room_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
                if (jobs_.empty()) {
                    return;  // shut down, and every accepted connection has been served
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            room_.notify_one();
            job();
        }
    }

    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool shutdown_ = false;
};

}  // namespace

void LatestSampling::publish(std::shared_ptr<const PublishedSampling> sampling) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.swap(sampling);
    // The previous sampling is let go here, outside the lock, unless a scrape still holds it.
}

std::shared_ptr<const PublishedSampling> LatestSampling::last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

MetricsServer::MetricsServer(const LatestSampling& latest, BuildInfo build, ServerLimits limits)
    : latest_(latest), build_(std::move(build)), limits_(limits) {}

MetricsServer::~MetricsServer() {
    stop();
}

void MetricsServer::start(const std::string& address, int port) {
    server_ = std::make_unique<httplib::Server>();
    httplib::Server& server = *server_;
    const ServerLimits limits = limits_;
    server.new_task_queue = [limits] { return new BoundedQueue(limits.workers, limits.queued); };
    server.set_read_timeout(limits.timeoutSeconds, 0);
    server.set_write_timeout(limits.timeoutSeconds, 0);
    server.set_keep_alive_timeout(limits.timeoutSeconds);
    server.set_keep_alive_max_count(static_cast<std::size_t>(limits.keepAliveRequests));
    server.set_payload_max_length(64 * 1024);
    // The answer leaves in one go: without it, the headers and the body wait on each other's
    // acknowledgement, 40 ms a scrape.
    server.set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, with which a second exporter on the same port would share it
    // silently and answer half the scrapes; SO_REUSEADDR alone lets a restart bind at once.
    server.set_socket_options([](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.path != "/metrics") {
            response.status = 404;
            response.set_content("Not found: the metrics are at /metrics\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            response.set_content("Method not allowed: /metrics takes GET and HEAD\n",
                                 "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/metrics", [this](const httplib::Request& request, httplib::Response& response) {
        const MetricsFormat format = formatFor(request.get_header_value("Accept"));
        const std::shared_ptr<const PublishedSampling> last = latest_.last();
        response.set_content(renderMetrics(last.get(), build_, format), contentType(format));
    });
    const int bound =
        port == 0 ? server.bind_to_any_port(address) : (server.bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        server_.reset();
        throw std::runtime_error("cannot listen on " + address + ':' + std::to_string(port) +
                                 " (the address is not this machine's, or the port is taken or reserved)");
    }
    port_ = bound;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([&server, finished] {
        server.listen_after_bind();
        *finished = true;
    });
    // stop() ends only a server that is running: it returns once the accepting loop has begun.
    while (!server.is_running() && !*finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MetricsServer::stop() {
    if (server_ == nullptr) {
        return;
    }
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    server_.reset();
}

}  // namespace headless
