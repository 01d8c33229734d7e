// A temporary folder removed with everything in it at the end of its scope, and a scope that works in
// another current directory.
#pragma once

#include <map>
#include <string>

namespace support {

class TempDir {
  public:
    TempDir();   // a fresh folder under TMPDIR (or /tmp), mode 0700
    ~TempDir();  // removes it, whatever it holds
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes text to path, replacing the file.
void writeFile(const std::string& path, const std::string& text);
// Each file of `files` (a path below `folder`, and its text) written with a line feed after its text, as
// the kernel's small files end, its folders made first.
void writeTree(const std::string& folder, const std::map<std::string, std::string>& files);
// The whole file, or empty when it cannot be read.
std::string readFile(const std::string& path);

class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::string& path);  // changes into path
    ~CurrentDirectory();                                 // changes back
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::string previous_;
};

}  // namespace support
