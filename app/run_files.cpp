#include "app/run_files.h"

#include <iostream>
#include <memory>

#include "keep/output_file.h"
#include "keep/run_keeper.h"
#include "ui/error_later.h"

namespace app {

bool openRunFiles(const std::string& log, const std::string& record, const std::string& program) {
    std::unique_ptr<keep::OutputFile> logFile;
    std::unique_ptr<keep::OutputFile> recordFile;
    try {
        if (!log.empty() && log == record) {
            throw keep::FileRefused("The log and the recording need two files, not both " + log + ".");
        }
        // Both paths are checked before either file is made, so a refusal leaves nothing behind.
        if (!log.empty()) {
            keep::OutputFile::refuseExisting(log, "log");
        }
        if (!record.empty()) {
            keep::OutputFile::refuseExisting(record, "recording");
        }
        if (!log.empty()) {
            logFile = keep::OutputFile::create(log, "log");
        }
        if (!record.empty()) {
            recordFile = keep::OutputFile::create(record, "recording");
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
    // The keeper outlives this function: a file it keeps must not report to the local above any more,
    // whichever way this ends. After a failure, nothing starts, and a later error goes to stderr too.
    keep::OutputFile::ErrorReporter later = ui::showErrorLater;
    if (!failure.empty()) {
        later = [program](const std::string& message) { std::cerr << program << ": " << message << '\n'; };
    }
    for (keep::OutputFile* file : files) {
        if (file != nullptr) {
            file->setErrorReporter(later);
        }
    }
    if (!failure.empty()) {
        std::cerr << program << ": " << failure << '\n';
        return false;
    }
    return true;
}

}  // namespace app
