// Loading and naming the driver image as a kernel module.
#include <elf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "helper/host.h"

namespace helper::host {
namespace {

// The msr module is about 20 KB; nothing larger than a few MiB is it, packed or unpacked.
constexpr std::size_t MaxImageSize = std::size_t{4} << 20;
constexpr std::size_t MaxModuleSize = std::size_t{4} << 20;
constexpr std::uint64_t MaxDecoderMemory = std::uint64_t{16} << 20;
// finit_module: the file is compressed and the kernel decompresses it (Linux 6.4 and later).
constexpr int ModuleInitCompressedFile = 4;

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
        if (got < 0 && errno == EAGAIN) {
            return false;  // not a regular file after all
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
    if (lzma_stream_decoder(&stream, MaxDecoderMemory, 0) != LZMA_OK) {
        return false;
    }
    output.resize(std::min(input.size() * 4 + 4096, MaxModuleSize));
    stream.next_in = input.data();
    stream.avail_in = input.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        if (stream.total_out == output.size()) {
            if (output.size() >= MaxModuleSize) {
                break;
            }
            output.resize(std::min(output.size() * 2, MaxModuleSize));
        }
        stream.next_out = output.data() + stream.total_out;
        stream.avail_out = output.size() - stream.total_out;
        ret = lzma_code(&stream, LZMA_FINISH);
    }
    output.resize(stream.total_out);
    lzma_end(&stream);
    return ret == LZMA_STREAM_END;
}

// A folder only root can change: owned by root, writable by nobody else.
bool trustedFolder(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Opens the image along its resolved path, one folder at a time and without following any link, and only
// through folders that root alone can change: what was checked is what gets opened. -1 when refused.
int openTrusted(const std::string& path) {
    // The folders' links are resolved; the image itself must not be one.
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos || last + 1 == path.size()) {
        return -1;
    }
    const std::string parent = last == 0 ? "/" : path.substr(0, last);
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(parent.c_str(), nullptr),
                                                               &std::free);
    if (!resolved || resolved.get()[0] != '/') {
        return -1;
    }
    const std::string folderPath = resolved.get();
    const std::string full = (folderPath == "/" ? "" : folderPath) + path.substr(last);
    auto folder = std::make_unique<Fd>(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 1;
    for (;;) {
        if (folder->fd < 0 || !trustedFolder(folder->fd)) {
            return -1;
        }
        const std::size_t slash = full.find('/', start);
        const std::string name = full.substr(start, slash == std::string::npos ? slash : slash - start);
        if (slash == std::string::npos) {
            // The type first: a device node or a FIFO named as the image is never opened (opening a device
            // can have effects of its own, such as a watchdog's). The file opened must be the one checked.
            struct stat checked {};
            if (::fstatat(folder->fd, name.c_str(), &checked, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(checked.st_mode)) {
                return -1;
            }
            Fd image(::openat(folder->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (image.fd < 0 || ::fstat(image.fd, &opened) != 0 || opened.st_dev != checked.st_dev ||
                opened.st_ino != checked.st_ino) {
                return -1;
            }
            return std::exchange(image.fd, -1);
        }
        folder = std::make_unique<Fd>(
            ::openat(folder->fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        start = slash + 1;
    }
}

// A root-owned regular file that nobody else can write, with no second name, on a file system that no user
// mounted: user mounts (udisks, fuse) carry nosuid and nodev.
bool trustedImage(int fd) {
    struct stat status {};
    struct statvfs mount {};
    struct statfs system {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && status.st_nlink == 1 &&
           static_cast<std::uint64_t>(status.st_size) <= MaxImageSize && ::fstatvfs(fd, &mount) == 0 &&
           (mount.f_flag & (ST_NOSUID | ST_NODEV)) == 0 && ::fstatfs(fd, &system) == 0 &&
           system.f_type != FUSE_SUPER_MAGIC;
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
    // The module information is the ELF section .modinfo: NUL-separated "key=value" entries.
    Elf64_Ehdr header;
    if (size < sizeof header) {
        return {};
    }
    std::memcpy(&header, image, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff > size || header.e_shnum > (size - header.e_shoff) / sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum) {
        return {};
    }
    const auto section = [&](std::size_t index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, image + header.e_shoff + index * sizeof entry, sizeof entry);
        return entry;
    };
    const auto inside = [&](const Elf64_Shdr& entry) {
        return entry.sh_type != SHT_NOBITS && entry.sh_offset <= size &&
               entry.sh_size <= size - entry.sh_offset;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    if (!inside(names)) {
        return {};
    }
    // The kernel reads the first .modinfo section that is loaded with the module (SHF_ALLOC); others are
    // ignored, whatever they say.
    static constexpr char wanted[] = ".modinfo";
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr info = section(i);
        if ((info.sh_flags & SHF_ALLOC) == 0 || info.sh_name >= names.sh_size ||
            names.sh_size - info.sh_name < sizeof wanted ||
            std::memcmp(image + names.sh_offset + info.sh_name, wanted, sizeof wanted) != 0) {
            continue;
        }
        if (!inside(info)) {
            return {};
        }
        static constexpr char key[] = "name=";
        constexpr std::size_t keyLength = sizeof key - 1;
        const unsigned char* entry = image + info.sh_offset;
        const unsigned char* const end = entry + info.sh_size;
        while (entry < end) {
            const auto* stop = static_cast<const unsigned char*>(std::memchr(entry, '\0', end - entry));
            if (stop == nullptr) {
                break;
            }
            if (static_cast<std::size_t>(stop - entry) > keyLength &&
                std::memcmp(entry, key, keyLength) == 0) {
                return std::string(reinterpret_cast<const char*>(entry + keyLength),
                                   stop - entry - keyLength);
            }
            entry = stop + 1;
        }
        return {};
    }
    return {};
}

Load loadModuleImage(const std::string& path) {
    Load load;
    const Fd image(openTrusted(path));
    std::vector<unsigned char> data;
    if (image.fd < 0 || !trustedImage(image.fd) || !readAll(image.fd, data)) {
        return load;
    }
    const bool packed = isXz(data);
    std::vector<unsigned char> module;
    if (packed && !decompressXz(data, module)) {
        return load;
    }
    const std::vector<unsigned char>& contents = packed ? module : data;
    // Only the msr module itself, whatever the file is called.
    const std::string name = moduleNameOf(contents.data(), contents.size());
    if (name != ModuleName) {
        return load;
    }
    // The kernel gets the file itself wherever it can, so that file-based policies (IMA, LoadPin) apply;
    // a kernel that cannot decompress gets the checked contents.
    long rc = moduleCalls().finitModule(image.fd, "", packed ? ModuleInitCompressedFile : 0);
    if (rc != 0 && packed && (errno == EINVAL || errno == EOPNOTSUPP)) {
        rc = moduleCalls().initModule(module.data(), module.size(), "");
    }
    const int error = errno;
    if (rc == 0) {
        load.result = LoadResult::Loaded;
        load.moduleName = name;
    } else if (error == EEXIST) {
        load.result = LoadResult::AlreadyLoaded;
    } else if (error == ENOSYS) {
        load.result = LoadResult::NoModules;
    }
    return load;
}

}  // namespace helper::host
