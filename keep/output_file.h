// A file the program writes while it runs (the log, the recording). The program may run as root, and the
// path may lie in a folder that others can write to, so the file is always a new one: an existing file or
// a symbolic link in its place is refused, never overwritten or followed. Each write goes to the file at
// once, so a killed process loses at most the line in progress.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace keep {

// The file could not be created; the message names it and says why.
class FileRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
  public:
    // Told of the first write error, once, with a message that names the file.
    using ErrorReporter = std::function<void(const std::string& message)>;

    // Creates `path` (O_CREAT | O_EXCL | O_NOFOLLOW) with mode 0666 less the umask. A process running as root
    // on behalf of a user (SUDO_UID or PKEXEC_UID) gives the file to that user. `kind` names it in messages
    // ("log"). Throws FileRefused.
    static std::unique_ptr<OutputFile> create(const std::string& path, const std::string& kind);
    // Writes to standard output instead of a file (the path "-"): a pipe may close, and says so as a failed
    // write, never with SIGPIPE.
    static std::unique_ptr<OutputFile> standardOutput(const std::string& kind);
    // Throws FileRefused when something, a file or a link, is already at `path`: lets a program refuse
    // before it creates any of its files.
    static void refuseExisting(const std::string& path, const std::string& kind);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void setErrorReporter(ErrorReporter reporter) { reporter_ = std::move(reporter); }

    // Writes the line whole. At the first failure a part already written is cut off again, the error is
    // reported, and nothing more is written: a file with a gap would read as a run that never happened.
    // Returns false once the file has failed.
    bool write(std::string_view line);
    bool failed() const { return failed_; }
    // Standard output's reader went away (EPIPE): set before the error is reported.
    bool readerGone() const { return failed_ && standardOutput_ && error_ == EPIPE; }
    const std::string& path() const { return path_; }

  private:
    OutputFile(int fd, std::string path, std::string kind)
        : fd_(fd), path_(std::move(path)), kind_(std::move(kind)) {}
    void fail(int error);

    int fd_;
    std::string path_;
    std::string kind_;
    std::size_t size_ = 0;
    bool failed_ = false;
    int error_ = 0;
    bool standardOutput_ = false;
    ErrorReporter reporter_;
};

// The user a root process acts for: SUDO_UID/SUDO_GID, else PKEXEC_UID and that user's group. False when
// the process is not root or no such variable holds a plain number.
struct Owner {
    unsigned uid = 0;
    unsigned gid = 0;
};
bool invokingUser(Owner& owner);

}  // namespace keep
