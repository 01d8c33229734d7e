#include "headless/metrics_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace headless {

void LatestSampling::publish(std::shared_ptr<const PublishedSampling> sampling) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.swap(sampling);
    // The previous sampling is let go here, outside the lock, unless a scrape still holds it.
}

std::shared_ptr<const PublishedSampling> LatestSampling::last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

namespace {

using Clock = std::chrono::steady_clock;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

// What a refused bind means, for the one line that ends a run whose --serve address is refused.
std::string meaning(int error) {
    switch (error) {
        case EADDRINUSE:
            return " (another program listens there)";
        case EADDRNOTAVAIL:
            return " (the address is not this machine's)";
        case EACCES:
            return " (a port below 1024 needs root or CAP_NET_BIND_SERVICE)";
        default:
            return "";
    }
}

// Binds and listens on `address`:`port` (port 0: any free one); the socket, or the kernel's reason it
// failed.
Descriptor listenOn(const std::string& address, int port, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(address.empty() ? nullptr : address.c_str(),
                                     std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) {
        reason = std::string(::gai_strerror(lookup)) + " (the address cannot be resolved)";
        return Descriptor();
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> held(found, ::freeaddrinfo);
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        Descriptor socket(::socket(candidate->ai_family,
                                   candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   candidate->ai_protocol));
        if (socket.get() < 0) {
            reason = std::strerror(errno);
            continue;
        }
        // SO_REUSEADDR lets a restart bind at once. No SO_REUSEPORT: with it a second exporter on the same
        // port would share it silently and answer half the scrapes.
        const int yes = 1;
        ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(socket.get(), candidate->ai_addr, candidate->ai_addrlen) != 0 ||
            ::listen(socket.get(), SOMAXCONN) != 0) {
            const int error = errno;
            reason = std::strerror(error) + meaning(error);
            continue;
        }
        return socket;
    }
    return Descriptor();
}

int boundPort(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// The client's address without its port, as bytes; an IPv4 client seen through an IPv6 socket counts as
// its IPv4 address.
std::string clientAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return std::string(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        const auto* bytes = reinterpret_cast<const char*>(&v6.sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            return std::string(bytes + 12, 4);
        }
        return std::string(bytes, sizeof v6.sin6_addr);
    }
    return {};
}

std::shared_ptr<const std::string> text(const char* value) {
    return std::make_shared<const std::string>(value);
}

}  // namespace

class MetricsServer::Loop {
  public:
    Loop(const LatestSampling& latest, const BuildInfo& build, const ServerLimits& limits,
         Descriptor listening)
        : latest_(latest),
          build_(build),
          limits_(limits),
          listening_(std::move(listening)),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)),
          wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (epoll_.get() < 0 || wake_.get() < 0) {
            throw std::runtime_error(std::string("cannot serve: ") + std::strerror(errno));
        }
        watch(listening_.get(), EPOLLIN, EPOLL_CTL_ADD);
        watch(wake_.get(), EPOLLIN, EPOLL_CTL_ADD);
    }

    // Until wake() is called.
    void run() {
        std::array<epoll_event, 64> events{};
        for (;;) {
            const int ready = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                                           millisecondsToNextDeadline());
            if (ready < 0 && errno != EINTR) {
                return;
            }
            // The connections first, then the new ones: a request that has come is answered before a newcomer
            // could take its place.
            bool newcomers = false;
            for (int i = 0; i < ready; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (fd == wake_.get()) {
                    return;
                }
                if (fd == listening_.get()) {
                    newcomers = true;
                } else {
                    serve(fd, events[static_cast<std::size_t>(i)].events);
                }
            }
            if (newcomers) {
                acceptWaiting();
            }
            endOverdue();
        }
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(wake_.get(), &one, sizeof one);
    }

  private:
    enum class Phase {
        Waiting,    // for a request's first byte
        Receiving,  // the rest of its head
        Answering,  // sending an answer; nothing more is read until it has left
        Closing,    // answered and shut for writing; what the client still sends is read and dropped
    };

    struct Connection {
        Descriptor socket;
        std::string address;
        Phase phase = Phase::Waiting;
        std::string received;
        std::string head;
        std::shared_ptr<const std::string> body;
        std::size_t sent = 0;
        bool closeAfter = false;
        bool watchingOutput = false;
        int requests = 0;
        Clock::time_point waitingSince;
        Clock::time_point deadline;
    };

    struct Answer {
        int status = 200;
        std::shared_ptr<const std::string> body;
        const char* contentType = "text/plain; charset=utf-8";
        const char* extraHeaders = "";
    };

    void watch(int fd, std::uint32_t events, int operation) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(epoll_.get(), operation, fd, &event);
    }

    void setDeadline(Connection& connection, Clock::time_point deadline) {
        deadlines_.erase({connection.deadline, connection.socket.get()});
        connection.deadline = deadline;
        deadlines_.insert({deadline, connection.socket.get()});
    }

    int millisecondsToNextDeadline() const {
        Clock::time_point next = Clock::time_point::max();
        if (!deadlines_.empty()) {
            next = deadlines_.begin()->first;
        }
        if (listeningPaused_) {
            next = std::min(next, listenAgainAt_);
        }
        if (next == Clock::time_point::max()) {
            return -1;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 60'000));
    }

    void acceptWaiting() {
        for (int accepted = 0; accepted < 64; ++accepted) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            Descriptor socket(::accept4(listening_.get(), reinterpret_cast<sockaddr*>(&address), &length,
                                        SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (socket.get() < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors or memory: the listening socket would stay ready and spin the loop.
                    // It rests a moment; the waiting clients stay in the kernel's backlog.
                    watch(listening_.get(), 0, EPOLL_CTL_DEL);
                    listeningPaused_ = true;
                    listenAgainAt_ = Clock::now() + std::chrono::milliseconds(100);
                }
                return;  // EAGAIN: none left; another error: this client is gone
            }
            admit(std::move(socket), clientAddress(address));
        }
    }

    // The oldest connection of `address` (every connection when empty) that is not sending an answer; a
    // closing one first.
    int placeToTake(const std::string& address) const {
        int chosen = -1;
        std::pair<bool, Clock::time_point> oldest{true, Clock::time_point::max()};
        for (const auto& [fd, connection] : connections_) {
            if (connection.phase == Phase::Answering || (!address.empty() && connection.address != address)) {
                continue;
            }
            const std::pair<bool, Clock::time_point> age{connection.phase != Phase::Closing,
                                                         connection.waitingSince};
            if (age < oldest) {
                oldest = age;
                chosen = fd;
            }
        }
        return chosen;
    }

    void admit(Descriptor socket, std::string address) {
        const auto fromAddress = perAddress_.find(address);
        const bool addressFull =
            fromAddress != perAddress_.end() && fromAddress->second >= limits_.connectionsPerAddress;
        if (addressFull || static_cast<int>(connections_.size()) >= limits_.connections) {
            const int taken = placeToTake(addressFull ? address : std::string());
            if (taken < 0) {
                return;  // every place is sending an answer: this client is turned away
            }
            drop(taken);
        }
        const int yes = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const int fd = socket.get();
        Connection& connection = connections_[fd];
        connection.socket = std::move(socket);
        connection.address = std::move(address);
        ++perAddress_[connection.address];
        connection.waitingSince = Clock::now();
        connection.deadline = connection.waitingSince + limits_.idle;
        deadlines_.insert({connection.deadline, fd});
        watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
    }

    void drop(int fd) {
        const auto found = connections_.find(fd);
        if (found == connections_.end()) {
            return;
        }
        Connection& connection = found->second;
        deadlines_.erase({connection.deadline, fd});
        if (--perAddress_[connection.address] == 0) {
            perAddress_.erase(connection.address);
        }
        watch(fd, 0, EPOLL_CTL_DEL);
        connections_.erase(found);  // closes the socket
        if (listeningPaused_) {
            resumeListening();
        }
    }

    void resumeListening() {
        listeningPaused_ = false;
        watch(listening_.get(), EPOLLIN, EPOLL_CTL_ADD);
    }

    void serve(int fd, std::uint32_t what) {
        const auto found = connections_.find(fd);
        if (found == connections_.end()) {
            return;
        }
        Connection& connection = found->second;
        if ((what & EPOLLERR) != 0) {
            drop(fd);
            return;
        }
        switch (connection.phase) {
            case Phase::Waiting:
            case Phase::Receiving:
                receive(connection);
                break;
            case Phase::Answering:
                if (send(connection) && answered(connection)) {
                    answerReceived(connection);  // requests that came pipelined behind the one answered
                }
                break;
            case Phase::Closing: {
                std::array<char, 4096> discarded{};
                const ssize_t got = ::read(fd, discarded.data(), discarded.size());
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    drop(fd);
                }
                break;
            }
        }
    }

    void receive(Connection& connection) {
        const int fd = connection.socket.get();
        // Never more than one byte past the bound on a head: enough to tell that it is too large.
        const std::size_t had = connection.received.size();
        if (had >= reading_.size()) {
            return;
        }
        const ssize_t got = ::read(fd, reading_.data(), reading_.size() - had);
        if (got > 0) {
            connection.received.append(reading_.data(), static_cast<std::size_t>(got));
        }
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            drop(fd);  // the client has gone, or closed before a whole request
            return;
        }
        if (got < 0) {
            return;
        }
        if (connection.phase == Phase::Waiting) {
            connection.phase = Phase::Receiving;
            setDeadline(connection, Clock::now() + limits_.request);
        }
        answerReceived(connection);
    }

    // Answers the requests whose heads have arrived, in order, until one is incomplete, cannot leave at once,
    // or ends the connection.
    void answerReceived(Connection& connection) {
        while (connection.phase == Phase::Receiving) {
            const HeadReading reading = readRequestHead(connection.received, limits_.head);
            switch (reading.state) {
                case HeadState::Incomplete:
                    return;
                case HeadState::Malformed:
                    refuse(connection, 400);
                    return;
                case HeadState::LineTooLong:
                    refuse(connection, 414);
                    return;
                case HeadState::HeadTooLarge:
                    refuse(connection, 431);
                    return;
                case HeadState::OtherVersion:
                    refuse(connection, 505);
                    return;
                case HeadState::Complete:
                    break;
            }
            connection.received.erase(0, reading.length);
            const RequestHead& request = reading.request;
            ++connection.requests;
            // A body is not read: the connection ends after the answer, so it is never taken for a request.
            connection.closeAfter =
                request.close || request.body || connection.requests >= limits_.requestsPerConnection;
            const Answer answer = answerFor(request);
            const std::size_t length = answer.body == nullptr ? 0 : answer.body->size();
            connection.head = answerHead(answer.status, answer.contentType, length, connection.closeAfter,
                                         answer.extraHeaders);
            connection.body = request.method == "HEAD" ? nullptr : answer.body;
            connection.sent = 0;
            connection.phase = Phase::Answering;
            setDeadline(connection, Clock::now() + limits_.answer);
            if (!send(connection)) {
                connection.watchingOutput = true;
                watch(connection.socket.get(), EPOLLOUT, EPOLL_CTL_MOD);
                return;
            }
            if (!answered(connection)) {
                return;
            }
        }
    }

    // After an answer has left whole: the connection closes, or waits for the next request (which may have
    // come already). False when it closes.
    bool answered(Connection& connection) {
        connection.head.clear();
        connection.body.reset();
        if (connection.closeAfter) {
            beginClosing(connection);
            return false;
        }
        const Clock::time_point now = Clock::now();
        connection.waitingSince = now;
        if (connection.received.empty()) {
            connection.phase = Phase::Waiting;
            setDeadline(connection, now + limits_.idle);
        } else {
            connection.phase = Phase::Receiving;
            setDeadline(connection, now + limits_.request);
        }
        if (connection.watchingOutput) {
            connection.watchingOutput = false;
            watch(connection.socket.get(), EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
        }
        return true;
    }

    // Sends what is left of the answer; true when all of it has left.
    bool send(Connection& connection) {
        for (;;) {
            std::array<iovec, 2> parts{};
            std::size_t count = 0;
            std::size_t offset = connection.sent;
            if (offset < connection.head.size()) {
                parts[count++] = {connection.head.data() + offset, connection.head.size() - offset};
                offset = 0;
            } else {
                offset -= connection.head.size();
            }
            if (connection.body != nullptr && offset < connection.body->size()) {
                parts[count++] = {const_cast<char*>(connection.body->data()) + offset,
                                  connection.body->size() - offset};
            }
            if (count == 0) {
                return true;
            }
            msghdr message{};
            message.msg_iov = parts.data();
            message.msg_iovlen = count;
            const ssize_t wrote = ::sendmsg(connection.socket.get(), &message, MSG_NOSIGNAL);
            if (wrote < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN) {
                    connection.closeAfter = true;  // the client has gone: nothing more will leave
                    return true;
                }
                return false;
            }
            connection.sent += static_cast<std::size_t>(wrote);
        }
    }

    // A short answer to a request that cannot be served, then the end of the connection.
    void refuse(Connection& connection, int status) {
        const std::string body = std::string(reasonPhrase(status)) + '\n';
        const std::string answer = answerHead(status, "text/plain; charset=utf-8", body.size(), true) + body;
        // One try: the socket's buffer takes a few hundred bytes, and a client that reads nothing gets
        // nothing.
        [[maybe_unused]] const ssize_t wrote =
            ::send(connection.socket.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        beginClosing(connection);
    }

    // Shut for writing, then read and drop what the client still sends until it closes or time runs out, so
    // that the answer is not lost to a reset from bytes left unread.
    void beginClosing(Connection& connection) {
        ::shutdown(connection.socket.get(), SHUT_WR);
        connection.phase = Phase::Closing;
        connection.received.clear();
        connection.received.shrink_to_fit();
        setDeadline(connection, Clock::now() + limits_.closing);
        watch(connection.socket.get(), EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
    }

    void endOverdue() {
        const Clock::time_point now = Clock::now();
        if (listeningPaused_ && now >= listenAgainAt_) {
            resumeListening();
        }
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            const int fd = deadlines_.begin()->second;
            Connection& connection = connections_.at(fd);
            if (connection.phase == Phase::Receiving) {
                refuse(connection, 408);  // the request did not arrive whole in time
            } else {
                drop(fd);
            }
        }
    }

    Answer answerFor(const RequestHead& request) {
        Answer answer;
        if (request.path != "/metrics") {
            static const std::shared_ptr<const std::string> notFound =
                text("Not found: the metrics are at /metrics\n");
            answer.status = 404;
            answer.body = notFound;
            return answer;
        }
        if (request.method != "GET" && request.method != "HEAD") {
            static const std::shared_ptr<const std::string> notAllowed =
                text("Method not allowed: /metrics takes GET and HEAD\n");
            answer.status = 405;
            answer.body = notAllowed;
            answer.extraHeaders = "Allow: GET, HEAD\r\n";
            return answer;
        }
        const MetricsFormat format = formatFor(request.accept);
        Rendered& rendered = rendered_[format == MetricsFormat::OpenMetrics ? 1 : 0];
        std::shared_ptr<const PublishedSampling> last = latest_.last();
        if (rendered.text == nullptr || rendered.sampling != last) {
            rendered.text = std::make_shared<const std::string>(renderMetrics(last.get(), build_, format));
            rendered.sampling = std::move(last);
        }
        answer.body = rendered.text;
        answer.contentType = contentType(format);
        return answer;
    }

    // The last text rendered in each format, and the sampling it was rendered from (held, so that a new
    // sampling can never be taken for it).
    struct Rendered {
        std::shared_ptr<const PublishedSampling> sampling;
        std::shared_ptr<const std::string> text;
    };

    const LatestSampling& latest_;
    const BuildInfo& build_;
    const ServerLimits& limits_;
    Descriptor listening_;
    Descriptor epoll_;
    Descriptor wake_;
    std::unordered_map<int, Connection> connections_;
    std::unordered_map<std::string, int> perAddress_;
    std::set<std::pair<Clock::time_point, int>> deadlines_;
    std::array<Rendered, 2> rendered_;
    std::vector<char> reading_ = std::vector<char>(limits_.head.head + 1);
    bool listeningPaused_ = false;
    Clock::time_point listenAgainAt_;
};

std::string listenAddress(const std::string& address, int port) {
    const bool bracketed = address.find(':') != std::string::npos;
    return (bracketed ? "[" + address + "]" : address) + ':' + std::to_string(port);
}

MetricsServer::MetricsServer(const LatestSampling& latest, BuildInfo build, ServerLimits limits)
    : latest_(latest), build_(std::move(build)), limits_(limits) {}

MetricsServer::~MetricsServer() {
    stop();
}

void MetricsServer::start(const std::string& address, int port) {
    std::string reason;
    Descriptor listening = listenOn(address, port, reason);
    if (listening.get() < 0) {
        throw std::runtime_error("cannot listen on " + listenAddress(address, port) + ": " + reason);
    }
    port_ = boundPort(listening.get());
    loop_ = std::make_unique<Loop>(latest_, build_, limits_, std::move(listening));
    thread_ = std::thread([this] { loop_->run(); });
}

void MetricsServer::stop() {
    if (loop_ == nullptr) {
        return;
    }
    loop_->wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    loop_.reset();  // closes the listening socket and every connection
}

}  // namespace headless
