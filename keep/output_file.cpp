#include "keep/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace keep {
namespace {

// A decimal number and nothing else.
bool plainNumber(const char* text, unsigned& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    unsigned long long n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned>(*p - '0');
        if (n > 0xFFFFFFFEull) {  // (uid_t)-1 means "no change" to chown
            return false;
        }
    }
    value = static_cast<unsigned>(n);
    return true;
}

}  // namespace

bool invokingUser(Owner& owner) {
    if (::geteuid() != 0) {
        return false;
    }
    unsigned uid = 0;
    unsigned gid = 0;
    if (plainNumber(std::getenv("SUDO_UID"), uid) && plainNumber(std::getenv("SUDO_GID"), gid)) {
        owner = {uid, gid};
        return true;
    }
    if (plainNumber(std::getenv("PKEXEC_UID"), uid)) {
        const passwd* user = ::getpwuid(uid);
        owner = {uid, user != nullptr ? static_cast<unsigned>(user->pw_gid) : uid};
        return true;
    }
    return false;
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, const std::string& kind) {
    // 0666 less the umask, as every program creates its files.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) {
            refuseExisting(path, kind);
        }
        throw FileRefused("Cannot create the " + kind + " file " + path + ": " + std::strerror(error));
    }
    // The file belongs to the user who started the program.
    Owner owner;
    if (invokingUser(owner) && ::fchown(fd, owner.uid, owner.gid) != 0) {
        // Root may give away any file; should it still fail, the file stays root's and is written anyway.
    }
    return std::unique_ptr<OutputFile>(new OutputFile(fd, path, kind));
}

std::unique_ptr<OutputFile> OutputFile::standardOutput(const std::string& kind) {
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        throw FileRefused("Cannot write the " + kind + " to standard output: " + std::strerror(errno));
    }
    auto file = std::unique_ptr<OutputFile>(new OutputFile(fd, "-", kind));
    file->standardOutput_ = true;
    return file;
}

void OutputFile::refuseExisting(const std::string& path, const std::string& kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        throw FileRefused("The " + kind + " file " + path +
                          " is a symbolic link; it is not followed. Give the path of a new file.");
    }
    throw FileRefused("The " + kind + " file " + path +
                      " already exists; it is not overwritten. Give the path of a new file.");
}

OutputFile::~OutputFile() {
    ::close(fd_);
}

bool OutputFile::write(std::string_view line) {
    if (failed_) {
        return false;
    }
    // A reader that closed the pipe gets the process no SIGPIPE: the write fails with EPIPE, and SIGPIPE,
    // blocked meanwhile, is taken off again.
    sigset_t pipeSignal, previous;
    if (standardOutput_) {
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    }
    std::size_t done = 0;
    int error = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (standardOutput_) {
        if (error == EPIPE && !sigismember(&previous, SIGPIPE)) {
            const timespec now{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (error != 0) {
        fail(error);
        return false;
    }
    size_ += done;
    return true;
}

void OutputFile::fail(int error) {
    failed_ = true;
    error_ = error;
    // Back to the last whole line, so the file still reads to its end.
    if (!standardOutput_ && ::ftruncate(fd_, static_cast<off_t>(size_)) == 0) {
        ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
    }
    if (reporter_) {
        const std::string what = standardOutput_ ? "Cannot write the " + kind_ + " to standard output"
                                                 : "Cannot write to the " + kind_ + " file " + path_;
        reporter_(what + ": " + std::strerror(error) +
                  ". Nothing more is written to it; the measurement goes on.");
    }
}

}  // namespace keep
