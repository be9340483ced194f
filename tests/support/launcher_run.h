#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {
namespace fs = std::filesystem;

fs::path builtBundle();

// The built launcher started as a real process with a scratch HOME.
class LauncherRun {
  public:
    explicit LauncherRun(fs::path home, std::vector<std::string> args = {},
                         std::map<std::string, std::string> env = {{"OARLY_APP_TEST", "1"}},
                         fs::path bundle = builtBundle());
    ~LauncherRun();
    LauncherRun(const LauncherRun&) = delete;
    LauncherRun& operator=(const LauncherRun&) = delete;

    void start();
    pid_t pid() const { return pid_; }
    fs::path logsDir() const;
    fs::path dataDir() const;
    std::string log() const;
    std::string hubLog() const;
    int count(const std::string& needle) const;
    bool waitForLog(const std::string& needle, double seconds, int times = 1) const;
    // Waits for this run's own "launch pid" line (an older launcher's log may still be there).
    bool waitUntilLaunched(double seconds = 20) const;
    void signal(int sig) const;
    // Exit status, or nullopt when still running after `seconds`.
    std::optional<int> waitExit(double seconds);
    bool running();

  private:
    fs::path home_;
    std::vector<std::string> args_;
    std::map<std::string, std::string> env_;
    fs::path bundle_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};
} // namespace testsupport
