// The kernel's perf events on this machine: the system calls themselves, and the guarded RDPMC.
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/perf_events.h"
#include "platform/processor.h"

namespace platform {
namespace {

class LinuxPerfKernel final : public PerfKernel {
  public:
    // perf_event_open is reached through syscall(); the result is the descriptor or the negated
    // errno, so callers see every failure as a negative value.
    int open(const perf_event_attr& attr, int pid, int cpu, int groupFd, unsigned long flags) override {
        const long fd = ::syscall(SYS_perf_event_open, &attr, pid, cpu, groupFd, flags);
        return fd < 0 ? -errno : static_cast<int>(fd);
    }

    // Zero on success, otherwise the negated errno.
    int ioctl(int fd, unsigned long request, unsigned long argument) override {
        return ::ioctl(fd, request, argument) == 0 ? 0 : -errno;
    }

    // The first page alone: the event's counts and times, and no ring buffer.
    const perf_event_mmap_page* map(int fd) override {
        // Mapped shared and read-only so that the kernel's updates to the page stay visible; a
        // failed map gives null.
        void* page = ::mmap(nullptr, pageSize(), PROT_READ, MAP_SHARED, fd, 0);
        return page == MAP_FAILED ? nullptr : static_cast<const perf_event_mmap_page*>(page);
    }

    void unmap(const perf_event_mmap_page* page) override {
        ::munmap(const_cast<perf_event_mmap_page*>(page), pageSize());
    }

    // Reads interrupted by a signal are retried; the result is the byte count or the negated
    // errno.
    long read(int fd, void* buffer, std::size_t size) override {
        ssize_t got = 0;
        do {
            got = ::read(fd, buffer, size);
        } while (got < 0 && errno == EINTR);
        return got < 0 ? -errno : static_cast<long>(got);
    }

    void close(int fd) override { ::close(fd); }

    // Joins the halves: high 0x1 and low 0x2 give 0x100000002. A refused read throws from
    // platform::rdpmc instead of returning.
    std::uint64_t rdpmc(std::uint32_t counter) override {
        const CounterHalves halves = platform::rdpmc(counter);
        return (static_cast<std::uint64_t>(halves.high) << 32) | halves.low;
    }

  private:
    static std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
};

}  // namespace

// One kernel object for the process, built on first use.
PerfKernel& perfKernel() {
    static LinuxPerfKernel kernel;
    return kernel;
}

}  // namespace platform
