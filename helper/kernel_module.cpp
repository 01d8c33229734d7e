// Loading and naming the driver image as a kernel module.
#include <fcntl.h>
#include <linux/capability.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "helper/host.h"

namespace helper::host {
namespace {

constexpr std::size_t MaxImageSize = std::size_t{64} << 20;
constexpr std::size_t MaxModuleSize = std::size_t{256} << 20;

long kernelFinitModule(int fd, const char* params, int flags) {
    return ::syscall(SYS_finit_module, fd, params, flags);
}
long kernelInitModule(const void* image, unsigned long size, const char* params) {
    return ::syscall(SYS_init_module, image, size, params);
}
long kernelDeleteModule(const char* name, unsigned flags) {
    return ::syscall(SYS_delete_module, name, flags);
}

bool readAll(int fd, std::vector<unsigned char>& data) {
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || data.size() + static_cast<std::size_t>(got) > MaxImageSize) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
}

bool isXz(const std::vector<unsigned char>& data) {
    static constexpr unsigned char magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    return data.size() >= sizeof magic && std::memcmp(data.data(), magic, sizeof magic) == 0;
}

bool decompressXz(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, MaxModuleSize, 0) != LZMA_OK) {
        return false;
    }
    output.resize(input.size() * 4 + 4096);
    stream.next_in = input.data();
    stream.avail_in = input.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        if (stream.total_out == output.size()) {
            if (output.size() >= MaxModuleSize) {
                break;
            }
            output.resize(output.size() * 2);
        }
        stream.next_out = output.data() + stream.total_out;
        stream.avail_out = output.size() - stream.total_out;
        ret = lzma_code(&stream, LZMA_FINISH);
    }
    output.resize(stream.total_out);
    lzma_end(&stream);
    return ret == LZMA_STREAM_END;
}

}  // namespace

ModuleCalls kernelModuleCalls() {
    return {kernelFinitModule, kernelInitModule, kernelDeleteModule};
}

ModuleCalls& moduleCalls() {
    static ModuleCalls calls = kernelModuleCalls();
    return calls;
}

bool mayLoadModules() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_TO_INDEX(CAP_SYS_MODULE)].effective & CAP_TO_MASK(CAP_SYS_MODULE)) != 0;
}

std::string moduleNameOf(const unsigned char* image, std::size_t size) {
    static constexpr char key[] = "name=";
    constexpr std::size_t keyLength = sizeof key - 1;
    for (std::size_t i = 0; i + keyLength < size; ++i) {
        const bool startsEntry = i == 0 || image[i - 1] == '\0';
        if (!startsEntry || std::memcmp(image + i, key, keyLength) != 0) {
            continue;
        }
        std::size_t end = i + keyLength;
        while (end < size && image[end] != '\0') {
            ++end;
        }
        if (end < size && end > i + keyLength) {
            return std::string(reinterpret_cast<const char*>(image + i + keyLength), end - i - keyLength);
        }
    }
    return {};
}

Load loadModuleImage(const std::string& path) {
    Load load;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return load;
    }
    // Only an image that nobody but root could have placed or changed.
    struct stat status {};
    std::vector<unsigned char> data;
    const bool trusted = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
                         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!trusted || !readAll(fd, data)) {
        ::close(fd);
        return load;
    }
    long rc = 0;
    if (isXz(data)) {
        std::vector<unsigned char> module;
        if (!decompressXz(data, module)) {
            ::close(fd);
            return load;
        }
        data.swap(module);
        rc = moduleCalls().initModule(data.data(), data.size(), "");
    } else {
        rc = moduleCalls().finitModule(fd, "", 0);
    }
    const int error = errno;
    ::close(fd);
    if (rc == 0) {
        load.result = LoadResult::Loaded;
        load.moduleName = moduleNameOf(data.data(), data.size());
    } else if (error == EEXIST) {
        load.result = LoadResult::AlreadyLoaded;
    } else if (error == ENOSYS) {
        load.result = LoadResult::NoModules;
    }
    return load;
}

}  // namespace helper::host
