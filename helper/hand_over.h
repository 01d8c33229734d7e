// Handing perf's events over to the window: the reply message that carries their descriptors, and the count
// of what a channel was handed that is still open, against which each request is bounded.
#pragma once

#include <cstddef>
#include <vector>

namespace helper {

// The events one channel handed over that are still open, wherever their descriptors went. Each is watched
// by an epoll set of the helper's, which the kernel leaves as soon as the last descriptor of the event
// closes: so the window's closing is seen without the helper keeping an event open. An event that cannot
// be watched counts for the channel's whole life.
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

// The most descriptors one reply message carries.
inline constexpr std::size_t MaxDescriptorsPerReply = 128;

// Sends one reply of `size` bytes with `descriptors` (at most MaxDescriptorsPerReply) as SCM_RIGHTS; false
// when the channel failed.
bool sendHandingOver(int channel, const void* reply, std::size_t size, const std::vector<int>& descriptors);

// Sends the reply and, once it is sent, counts its descriptors as handed over; closes the helper's own
// copies either way. False when the channel failed.
bool handOver(int channel, const void* reply, std::size_t size, const std::vector<int>& descriptors,
              HandedOver& handedOver);

}  // namespace helper
