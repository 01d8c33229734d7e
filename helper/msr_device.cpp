// The device "\\.\msr" on Linux: the msr device of every online processor. A write request becomes an
// 8-byte write at offset = register index on each of them, for the four performance-monitoring registers
// only and only the values the program writes there; an event select is read back where the device allows it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper/host.h"
#include "helper/operations.h"

namespace helper {

struct DeviceObject {
    std::vector<std::pair<int, int>> processors;  // processor and its open msr device
};

}  // namespace helper

namespace helper {
namespace {

constexpr int MaxProcessors = 8192;

bool isEventSelect(std::uint32_t index) {
    return index == IA32_PERFEVTSEL0 || index == IA32_PERFEVTSEL1;
}

// Exactly what the program writes, register by register: event select 0 counts unhalted core cycles
// (0x3C) and event select 1 retired instructions (0xC0), enabled, unit mask 0, in user mode, OS mode, both
// or neither, and nothing else (no interrupt, pin control, any-thread, edge, invert or counter mask); or the
// value 0 that disarms them. The counters are only ever zeroed.
bool writeAccepted(std::uint32_t index, std::uint64_t value) {
    constexpr std::uint64_t Usr = 1u << 16, Os = 1u << 17, Enable = 1u << 22;
    if (value == 0) {
        return isEventSelect(index) || index == IA32_PMC0 || index == IA32_PMC1;
    }
    const std::uint64_t event = index == IA32_PERFEVTSEL0 ? 0x3C : index == IA32_PERFEVTSEL1 ? 0xC0 : 0;
    return event != 0 && (value & ~(Usr | Os)) == (Enable | event);
}

// The write on one processor. An event select that reads back otherwise was not written (a counter keeps
// counting, so only event selects are compared); a device that cannot be read is taken at its write.
bool writeOne(int fd, std::uint32_t index, std::uint64_t value) {
    ssize_t done = 0;
    do {
        done = ::pwrite(fd, &value, sizeof value, static_cast<off_t>(index));
    } while (done < 0 && errno == EINTR);
    if (done != static_cast<ssize_t>(sizeof value)) {
        return false;
    }
    if (!isEventSelect(index)) {
        return true;
    }
    std::uint64_t back = 0;
    do {
        done = ::pread(fd, &back, sizeof back, static_cast<off_t>(index));
    } while (done < 0 && errno == EINTR);
    return done != static_cast<ssize_t>(sizeof back) || back == value;
}

// "0-3,5,7-8": the kernel's list of online processors.
std::optional<std::vector<int>> parseCpuList(const std::string& text) {
    std::vector<int> cpus;
    const char* p = text.c_str();
    while (*p != '\0' && *p != '\n') {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        if (end == p || first < 0 || first >= MaxProcessors) {
            return std::nullopt;
        }
        long last = first;
        p = end;
        if (*p == '-') {
            ++p;
            last = std::strtol(p, &end, 10);
            if (end == p || last < first || last >= MaxProcessors) {
                return std::nullopt;
            }
            p = end;
        }
        for (long cpu = first; cpu <= last; ++cpu) {
            cpus.push_back(static_cast<int>(cpu));
        }
        if (*p == ',') {
            ++p;
        } else if (*p != '\0' && *p != '\n') {
            return std::nullopt;
        }
    }
    if (cpus.empty()) {
        return std::nullopt;
    }
    return cpus;
}

}  // namespace

std::optional<std::vector<int>> host::processorList(const char* name) {
    const std::string path = host::paths().sys + "/devices/system/cpu/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return std::nullopt;
    }
    text[got] = '\0';
    return parseCpuList(text);
}

namespace {

void closeAll(const std::vector<std::pair<int, int>>& processors) {
    for (const auto& [cpu, fd] : processors) {
        ::close(fd);
    }
}

int openProcessor(int cpu) {
    const std::string path = host::paths().dev + "/cpu/" + std::to_string(cpu) + "/msr";
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

// The open device of cpu, opened now for a processor that came online after the device was opened; -1 when
// it cannot be opened.
int deviceOf(DeviceObject& device, int cpu) {
    for (const auto& [known, fd] : device.processors) {
        if (known == cpu) {
            return fd;
        }
    }
    const int fd = openProcessor(cpu);
    if (fd >= 0) {
        device.processors.emplace_back(cpu, fd);
    }
    return fd;
}

}  // namespace

DeviceHandle createFile(const char* fileName, std::uint32_t desiredAccess, std::uint32_t /*shareMode*/,
                        void* /*securityAttributes*/, std::uint32_t creationDisposition,
                        std::uint32_t /*flagsAndAttributes*/, DeviceHandle /*templateFile*/) {
    if (fileName == nullptr || std::strcmp(fileName, DeviceName) != 0 ||
        creationDisposition != OpenExisting || (desiredAccess & GenericWrite) == 0) {
        return invalidHandleValue();
    }
    const std::optional<std::vector<int>> cpus = host::processorList("online");
    if (!cpus) {
        return invalidHandleValue();
    }
    std::vector<std::pair<int, int>> processors;
    for (int cpu : *cpus) {
        const int fd = openProcessor(cpu);
        if (fd < 0) {
            closeAll(processors);
            return invalidHandleValue();
        }
        processors.emplace_back(cpu, fd);
    }
    return new DeviceObject{processors};
}

std::int32_t deviceIoControl(DeviceHandle device, std::uint32_t controlCode, void* inBuffer,
                             std::uint32_t inBufferSize, void* /*outBuffer*/, std::uint32_t /*outBufferSize*/,
                             std::uint32_t* bytesReturned, void* /*overlapped*/) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;  // the request has no reply
    }
    if (device == nullptr || device == invalidHandleValue() || controlCode != IOCTL_WRITE_MSR ||
        inBuffer == nullptr || inBufferSize < 12) {
        return 0;
    }
    std::uint32_t words[3];
    std::memcpy(words, inBuffer, sizeof words);
    const std::uint64_t value = (static_cast<std::uint64_t>(words[2]) << 32) | words[1];
    if (!writeAccepted(words[0], value)) {
        return 0;
    }
    // The processors online now: one that came online since the device was opened is written too, and one
    // whose device cannot be opened makes the write fail, since its register keeps its old value.
    const std::optional<std::vector<int>> cpus = host::processorList("online");
    if (!cpus) {
        return 0;
    }
    bool all = true;
    for (int cpu : *cpus) {
        const int fd = deviceOf(*device, cpu);
        all = fd >= 0 && writeOne(fd, words[0], value) && all;
    }
    return all ? 1 : 0;
}

bool closeHandle(DeviceHandle handle) {
    if (handle == nullptr || handle == invalidHandleValue()) {
        return false;
    }
    closeAll(handle->processors);
    delete handle;
    return true;
}

}  // namespace helper
