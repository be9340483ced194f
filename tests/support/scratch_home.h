#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {
namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed at the end of the test.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& tag = "oarly-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string readFile(const fs::path& path);
// How often `needle` occurs in `text`.
int occurrences(const std::string& text, const std::string& needle);
void writeFile(const fs::path& path, const std::string& text);

// Runs the Qt event loop until pred is true or the limit passes; returns pred().
bool pumpUntil(const std::function<bool()>& pred, double limitSeconds);
// Runs the Qt event loop for a while.
void pumpFor(double seconds);
} // namespace testsupport
