// A file system in user space that serves one file, root's and read-only, at the root of a FUSE mount: what
// a user's own file-system daemon could present. Mount it only in a private mount namespace.
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace fake {

// The object is mounted on /dev/fuse and then answered by a detached thread that keeps reading
// fd_, name_ and contents_ through this pointer. A FuseFile must therefore stay alive, and
// unmoved, until the process ends.
class FuseFile {
  public:
    // Mounts the file system at mountPoint (without nosuid or nodev, so that only its type tells it apart)
    // serving name with contents; false when this kernel or process cannot.
    bool mount(const std::string& mountPoint, const std::string& name, const std::string& contents) {
        // Both are stored before the serving thread exists, so the thread reads them without any
        // locking.
        name_ = name;
        contents_ = contents;
        // The descriptor number goes into the mount options below, which is how the kernel ties
        // this mount to the channel that serve() reads.
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        // rootmode is the root directory's type and mode in octal (S_IFDIR | 0755). user_id and
        // group_id 0 make root the mount's owner, and allow_other lets processes other than the
        // mounting one use it.
        const std::string options =
            "fd=" + std::to_string(fd_) + ",rootmode=40755,user_id=0,group_id=0,allow_other";
        // Flags 0 leave out MS_NOSUID and MS_NODEV. On failure fd_ stays open and no thread runs.
        if (::mount("kvt-test", mountPoint.c_str(), "fuse", 0, options.c_str()) != 0) {
            return false;
        }
        // The thread starts only after the mount succeeds. The kernel then sends FUSE_INIT first,
        // and no file access is answered until that reply is written.
        std::thread([this] { serve(); }).detach();  // ends with the process
        return true;
    }

  private:
    // The only node besides the root, whose id is FUSE_ROOT_ID.
    static constexpr std::uint64_t FileId = 2;

    // Any node id other than the root is described as the file, so a GETATTR for an unknown id
    // still gets the file's attributes. uid and gid stay 0 from the value-initialisation, which is
    // why the file shows as root's.
    fuse_attr attrOf(std::uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        attr.nlink = 1;
        if (node == FUSE_ROOT_ID) {
            attr.mode = S_IFDIR | 0755;
        } else {
            attr.mode = S_IFREG | 0644;
            attr.size = contents_.size();
        }
        return attr;
    }

    // error is a positive errno and is sent negated. On error the body is dropped and len covers
    // the header alone. For example, ENOENT gives out.error = -2 and len = 16.
    void reply(const fuse_in_header& in, int error, const void* body = nullptr, std::size_t size = 0) {
        fuse_out_header out{};
        out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
        out.error = -error;
        out.unique = in.unique;
        // Header and body are built into one buffer because each reply must reach the device in a
        // single write.
        std::string message(reinterpret_cast<const char*>(&out), sizeof out);
        if (error == 0 && size != 0) {
            message.append(static_cast<const char*>(body), size);
        }
        [[maybe_unused]] const ssize_t written = ::write(fd_, message.data(), message.size());
    }

    void serve() {
        // 1 MiB is far more than any request needs, given that max_write is capped at 65536 in the
        // INIT reply.
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            // A signal that interrupts the read is retried. Any other error, an end of file, or a
            // read shorter than a header ends the thread, and later requests go unanswered.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
                return;
            }
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            // Points at the opcode's own arguments, which follow the header.
            const char* arg = buffer.data() + sizeof in;
            switch (in.opcode) {
                case FUSE_INIT: {
                    fuse_init_in request;
                    std::memcpy(&request, arg, sizeof request);
                    fuse_init_out init{};
                    init.major = FUSE_KERNEL_VERSION;
                    init.minor = FUSE_KERNEL_MINOR_VERSION;
                    // The kernel's read-ahead is echoed back. No flags are set, so the kernel uses
                    // none of the optional protocol features.
                    init.max_readahead = request.max_readahead;
                    init.max_write = 65536;
                    reply(in, 0, &init, sizeof init);
                    break;
                }
                case FUSE_LOOKUP: {
                    // The kernel sends the looked-up name NUL-terminated after the header, so it
                    // compares directly as a C string. Only the one name inside the root matches.
                    if (in.nodeid != FUSE_ROOT_ID || name_ != arg) {
                        reply(in, ENOENT);
                        break;
                    }
                    // entry_valid and attr_valid stay 0, so the kernel caches neither and asks
                    // again on each use.
                    fuse_entry_out entry{};
                    entry.nodeid = FileId;
                    entry.attr = attrOf(FileId);
                    reply(in, 0, &entry, sizeof entry);
                    break;
                }
                case FUSE_GETATTR: {
                    fuse_attr_out attr{};
                    attr.attr = attrOf(in.nodeid);
                    reply(in, 0, &attr, sizeof attr);
                    break;
                }
                case FUSE_OPEN:
                case FUSE_OPENDIR: {
                    // A zero handle with no flags serves both files and directories. READDIR is
                    // not handled, so a listing fails while lookup by name works.
                    fuse_open_out open{};
                    reply(in, 0, &open, sizeof open);
                    break;
                }
                case FUSE_READ: {
                    fuse_read_in request;
                    std::memcpy(&request, arg, sizeof request);
                    // An offset past the end gives an empty reply, which reads as end of file, and
                    // substr clamps the size. For example, with 100 bytes, offset 96 and size
                    // 4096, the reply carries 4 bytes.
                    const std::string part = request.offset < contents_.size()
                                                 ? contents_.substr(request.offset, request.size)
                                                 : std::string();
                    reply(in, 0, part.data(), part.size());
                    break;
                }
                case FUSE_STATFS: {
                    fuse_statfs_out statfs{};
                    // Only the block sizes and the name length are filled in; every block and
                    // inode count is 0.
                    statfs.st.bsize = 4096;
                    statfs.st.namelen = 255;
                    statfs.st.frsize = 4096;
                    reply(in, 0, &statfs, sizeof statfs);
                    break;
                }
                case FUSE_FLUSH:
                case FUSE_RELEASE:
                case FUSE_RELEASEDIR:
                    reply(in, 0);
                    break;
                // The protocol has no reply for these opcodes, so none is written.
                case FUSE_FORGET:
                case FUSE_BATCH_FORGET:
                case FUSE_INTERRUPT:
                    break;  // no answer
                // Every other opcode is answered as not implemented.
                default:
                    reply(in, ENOSYS);
            }
        }
    }

    // Stays -1 until mount opens /dev/fuse.
    int fd_ = -1;
    std::string name_;
    std::string contents_;
};

}  // namespace fake
