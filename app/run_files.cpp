#include "app/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "keep/output_file.h"
#include "keep/run_keeper.h"

namespace app {

bool openRunFiles(const std::string& log, const std::string& record, const std::string& program,
                  const keep::OutputFile::ErrorReporter& later) {
    std::unique_ptr<keep::OutputFile> logFile;
    std::unique_ptr<keep::OutputFile> recordFile;
    try {
        if (!log.empty() && log == record) {
            throw keep::FileRefused("The log and the recording need two files, not both " + log + ".");
        }
        // Both paths are checked before either file is made, so a refusal leaves nothing behind.
        if (!log.empty() && log != "-") {
            keep::OutputFile::refuseExisting(log, "log");
        }
        if (!record.empty() && record != "-") {
            keep::OutputFile::refuseExisting(record, "recording");
        }
        if (!log.empty()) {
            logFile =
                log == "-" ? keep::OutputFile::standardOutput("log") : keep::OutputFile::create(log, "log");
        }
        if (!record.empty()) {
            try {
                recordFile = record == "-" ? keep::OutputFile::standardOutput("recording")
                                           : keep::OutputFile::create(record, "recording");
            } catch (const keep::FileRefused&) {
                // The log just made is taken back: nothing of a refused start stays behind.
                if (logFile != nullptr && log != "-") {
                    struct stat made {
                    }, there{};
                    const bool same = ::stat(log.c_str(), &made) == 0 &&
                                      ::stat(record.c_str(), &there) == 0 && made.st_dev == there.st_dev &&
                                      made.st_ino == there.st_ino;
                    logFile.reset();
                    ::unlink(log.c_str());
                    if (same) {
                        throw keep::FileRefused("The log and the recording need two files, not both " + log +
                                                " and " + record + ".");
                    }
                }
                throw;
            }
        }
    } catch (const keep::FileRefused& refused) {
        std::cerr << program << ": " << refused.what() << '\n';
        return false;
    }
    // The first lines are written now, before there is a window to show an error in.
    std::string failure;
    for (keep::OutputFile* file : {logFile.get(), recordFile.get()}) {
        if (file != nullptr) {
            file->setErrorReporter([&failure](const std::string& message) { failure = message; });
        }
    }
    keep::OutputFile* const files[] = {logFile.get(), recordFile.get()};
    keep::runKeeper().keepLog(std::move(logFile));
    keep::runKeeper().keepRecording(std::move(recordFile), program);
    if (!failure.empty()) {
        // Nothing starts, so nothing of the start stays behind; the message's second half is for a run.
        keep::runKeeper().keepLog(nullptr);
        keep::runKeeper().keepRecording(nullptr, program);
        for (const std::string& path : {log, record}) {
            if (!path.empty() && path != "-") {
                ::unlink(path.c_str());
            }
        }
        std::cerr << program << ": " << failure.substr(0, failure.find(" Nothing more is written")) << '\n';
        return false;
    }
    for (keep::OutputFile* file : files) {
        if (file != nullptr) {
            file->setErrorReporter(later);
        }
    }
    return true;
}

}  // namespace app
