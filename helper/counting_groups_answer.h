// The helper's answer to OpenCountingGroups: perf's counting events opened for the window and handed over.
#pragma once

#include <cstddef>

namespace helper {

// The counting events one channel handed over that are still open, wherever their descriptors went. Each
// is watched by an epoll set of the helper's, which the kernel leaves as soon as the last descriptor of
// the event closes: so the window's closing is seen without the helper keeping an event open. An event
// that cannot be watched counts for the channel's whole life.
class HandedOver {
  public:
    HandedOver() = default;
    ~HandedOver();
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;

    void add(int fd);
    std::size_t open() const;

  private:
    int watch_ = -1;  // made with the first event
    std::size_t watched_ = 0;
    std::size_t unwatched_ = 0;
};

// Checks the request (exactly the events the window itself would open, each processor one the kernel
// knows, listed once), opens the group on each processor, sends the replies with the descriptors and
// closes its own copies. A request it refuses gets a refusal, and so does one that would leave the channel
// more than a few groups per possible processor open at once. Loads no module, opens no msr device and
// leaves the rdpmc setting alone. False when the channel failed.
bool serveCountingGroups(int channel, const unsigned char* message, std::size_t size, HandedOver& handedOver);

}  // namespace helper
