// perf's events through the privileged helper, for a window the kernel does not let count every program on
// a processor: one request for every processor (or sensor event) asked, its replies carrying the
// descriptors.
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "contract/helper_protocol.h"
#include "platform/linux/helper_channel.h"
#include "platform/perf_events.h"

namespace platform {
namespace {

namespace p = contract::protocol;

void closeAll(const std::vector<int>& descriptors) {
    for (int fd : descriptors) {
        ::close(fd);
    }
}

// Opens perf descriptors through the helper: each call sends one request, then reads the reply in
// fixed-size chunks, matches each entry to what was asked and hands out the message's descriptors
// in order; any mismatch closes everything received and yields nullopt.
class ChannelPerfHelper final : public PerfHelper {
  public:
    std::optional<std::vector<PerfGroup>> openGroups(const std::vector<int>& processors,
                                                     std::uint32_t leaderSelect,
                                                     std::uint32_t memberSelect) override {
        // Both bounds come from the request's fixed array: more processors than
        // MaxCountingProcessors could not be encoded in it.
        if (processors.empty() || processors.size() > p::MaxCountingProcessors) {
            return std::nullopt;
        }
        auto request = std::make_unique<p::OpenCountingGroups>();
        request->leaderSelect = leaderSelect;
        request->memberSelect = memberSelect;
        request->count = static_cast<std::uint32_t>(processors.size());
        for (std::size_t i = 0; i < processors.size(); ++i) {
            // A negative processor is rejected before anything is sent, so no reply is left unread
            // on the channel.
            if (processors[i] < 0) {
                return std::nullopt;
            }
            request->processors[i] = static_cast<std::uint32_t>(processors[i]);
        }
        if (!channel::send(request.get(), sizeof *request)) {
            return std::nullopt;
        }
        // With a member event each successful group carries two descriptors, leader then member;
        // otherwise it carries just the leader.
        const std::size_t perGroup = memberSelect != 0 ? 2 : 1;
        std::vector<PerfGroup> groups;
        std::vector<int> received;  // every descriptor taken so far, to close on any failure
        bool agreed = true;
        auto reply = std::make_unique<p::CountingGroupsReply>();
        // One reply message covers up to GroupsPerReply processors; were that 8, twenty processors
        // would arrive as messages of 8, 8 and 4 groups.
        for (std::size_t first = 0; first < processors.size(); first += p::GroupsPerReply) {
            std::vector<int> descriptors;
            // receive() appends descriptors only when the message was taken whole, so received
            // gathers exactly what this process now owns.
            const bool taken =
                channel::receive(reply.get(), sizeof *reply, perGroup * p::GroupsPerReply, descriptors);
            received.insert(received.end(), descriptors.begin(), descriptors.end());
            if (taken && reply->result == 0) {
                agreed = false;
                break;  // a refusal is the whole reply
            }
            const std::size_t expected = std::min<std::size_t>(p::GroupsPerReply, processors.size() - first);
            if (!taken) {
                // Descriptors cut short: the rest of the reply is read all the same, to keep the channel in
                // step. A helper that has gone answers nothing more, at once.
                agreed = false;
                continue;
            }
            // A chunk listing another number of groups cannot be matched to the processors asked;
            // it is consumed and the remaining messages are still read.
            if (reply->count != expected) {
                agreed = false;
                continue;
            }
            // next walks the chunk's descriptors in arrival order, and only groups with error 0
            // consume any, so a group with a positive error takes none.
            std::size_t next = 0;
            for (std::size_t i = 0; i < expected && agreed; ++i) {
                const p::CountingGroup& answer = reply->groups[i];
                PerfGroup group;
                group.processor = answer.processor;
                group.error = answer.error;
                // Each answer must name the processor asked at the same position; a negative error
                // is outside the protocol, while a positive one is kept as that processor's error
                // with no descriptors.
                if (answer.processor != processors[first + i] || answer.error < 0) {
                    agreed = false;
                } else if (answer.error == 0) {
                    // Fewer descriptors than the successful groups need means the reply and its
                    // descriptors disagree.
                    if (next + perGroup > descriptors.size()) {
                        agreed = false;
                        break;
                    }
                    group.leader = descriptors[next++];
                    group.member = perGroup == 2 ? descriptors[next++] : -1;
                }
                groups.push_back(group);
            }
            // Leftover descriptors are the same disagreement the other way round.
            agreed = agreed && next == descriptors.size();
        }
        // Every descriptor from every chunk is closed, including those already placed in groups,
        // so nothing leaks and no partial result is returned.
        if (!agreed) {
            closeAll(received);
            return std::nullopt;
        }
        return groups;
    }

    // Same scheme as openGroups with one descriptor per event that opened with error 0; each
    // answer echoes its ask (pmu, event, processor) and is checked against the request's own copy.
    std::optional<std::vector<OpenedEvent>> openSensorEvents(
        const std::vector<SensorEventAsk>& asks) override {
        if (asks.empty() || asks.size() > p::MaxSensorEvents) {
            return std::nullopt;
        }
        auto request = std::make_unique<p::OpenSensorEvents>();
        request->count = static_cast<std::uint32_t>(asks.size());
        for (std::size_t i = 0; i < asks.size(); ++i) {
            if (asks[i].processor < 0) {
                return std::nullopt;
            }
            request->events[i].pmu = asks[i].pmu;
            request->events[i].event = asks[i].event;
            request->events[i].processor = static_cast<std::uint32_t>(asks[i].processor);
        }
        if (!channel::send(request.get(), sizeof *request)) {
            return std::nullopt;
        }
        std::vector<OpenedEvent> opened;
        std::vector<int> received;  // every descriptor taken so far, to close on any failure
        bool agreed = true;
        auto reply = std::make_unique<p::SensorEventsReply>();
        for (std::size_t first = 0; first < asks.size(); first += p::EventsPerReply) {
            std::vector<int> descriptors;
            const bool taken = channel::receive(reply.get(), sizeof *reply, p::EventsPerReply, descriptors);
            received.insert(received.end(), descriptors.begin(), descriptors.end());
            if (taken && reply->result == 0) {
                agreed = false;
                break;  // a refusal is the whole reply
            }
            // The chunk size, except for the last chunk, which holds whatever asks remain.
            const std::size_t expected = std::min<std::size_t>(p::EventsPerReply, asks.size() - first);
            if (!taken || reply->count != expected) {
                // The rest of the reply is read all the same, to keep the channel in step.
                agreed = false;
                continue;
            }
            std::size_t next = 0;
            for (std::size_t i = 0; i < expected && agreed; ++i) {
                const p::SensorEventAnswer& answer = reply->events[i];
                const p::SensorEvent& asked = request->events[first + i];
                if (answer.asked.pmu != asked.pmu || answer.asked.event != asked.event ||
                    answer.asked.processor != asked.processor || answer.error < 0 ||
                    (answer.error == 0 && next >= descriptors.size())) {
                    agreed = false;
                    break;
                }
                OpenedEvent event;
                event.error = answer.error;
                event.fd = answer.error == 0 ? descriptors[next++] : -1;
                event.byHelper = true;
                opened.push_back(event);
            }
            agreed = agreed && next == descriptors.size();
        }
        if (!agreed) {
            closeAll(received);
            return std::nullopt;
        }
        return opened;
    }
};

}  // namespace

// One instance for the process; it keeps no members, and all state between calls lives on the
// channel.
PerfHelper* perfHelper() {
    static ChannelPerfHelper helper;
    return &helper;
}

}  // namespace platform
