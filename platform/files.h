// The file-existence test and full-path resolution, both against the process's current directory. Both
// backends use the real file system: the driver image is a real file in either case. The file test looks
// where the image will be opened: kvt-sim in this process; kvt in its privileged helper, which sees
// folders the user's window cannot (kvt tests no other file).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr std::uint32_t MaxPath = 260;

// True only for an existing file; false for a directory or anything missing (and, in kvt, when the
// helper cannot be asked).
bool fileExists(const char* fileName);

// Writes the full path of fileName into buffer (bufferLength characters including the terminating NUL).
// Returns the path's length without the NUL when it fits; the size needed (with the NUL) when it does not,
// leaving buffer untouched; 0 when the path cannot be resolved. filePart, when given, points at the last
// component inside buffer.
std::uint32_t getFullPathName(const char* fileName, std::uint32_t bufferLength, char* buffer,
                              char** filePart);

// The current directory's full path; "." when it cannot be told (it was removed, say).
std::string currentFolder();

}  // namespace platform
