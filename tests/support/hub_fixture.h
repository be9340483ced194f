#pragma once

// Header-only helpers for tests that run hubs and tools from a scratch bundle under a scratch
// HOME. Every child is real: the scratch bundle holds a copy of the built bundle's interpreter.

#include "core/paths.h"
#include "support/launcher_run.h"
#include "support/scratch_home.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace testsupport {

// HOME is read once per process, so each test executable gets one scratch HOME before any test.
// Register with testing::AddGlobalTestEnvironment at static-initialisation time.
class ScratchHomeEnvironment : public testing::Environment {
  public:
    // Variables set in the test process together with HOME (the "launcher's" environment).
    explicit ScratchHomeEnvironment(std::map<std::string, std::string> extra = {})
        : extra_(std::move(extra)) {}
    void SetUp() override {
        dir_ = std::make_unique<ScratchDir>("oarly-hub-home");
        setenv("HOME", dir_->path().c_str(), 1);
        for (const auto& [k, v] : extra_) {
            setenv(k.c_str(), v.c_str(), 1);
        }
    }
    void TearDown() override {
        Paths::overrideBundleRoot(std::nullopt);
        dir_.reset();
    }

  private:
    std::map<std::string, std::string> extra_;
    std::unique_ptr<ScratchDir> dir_;
};

// A bundle folder <parent>/<name> with its own copy (not a link) of the built interpreter, so
// that /proc/PID/exe of its children lies inside it, and a link to the built standard library.
class ScratchBundle {
  public:
    ScratchBundle(const fs::path& parent, const std::string& name) : root_(parent / name) {
        const fs::path builtPython = builtBundle() / "Contents/Resources/python";
        fs::create_directories(python().parent_path());
        fs::copy_file(builtPython / "bin/python3.12", python(),
                      fs::copy_options::overwrite_existing);
        // The standard library may be shared: only the executable must lie inside.
        const fs::path lib = python().parent_path().parent_path() / "lib";
        if (!fs::exists(fs::symlink_status(lib))) {
            fs::create_directory_symlink(builtPython / "lib", lib);
        }
        writeFile(sitePackages() / "oarly/__init__.py", "");
    }
    const fs::path& root() const { return root_; }
    fs::path resources() const { return root_ / "Contents/Resources"; }
    fs::path python() const { return resources() / "python/bin/python3.12"; }
    fs::path sitePackages() const { return resources() / "site-packages"; }
    // relative to site-packages, e.g. "oarly/serve.py"
    void writeModule(const std::string& relative, const std::string& text) const {
        writeFile(sitePackages() / relative, text);
    }

  private:
    fs::path root_;
};

// The whole launcher log; tests compare what a step added.
inline std::string launcherLog() {
    return readFile(Paths::logsDir() / "launcher.log");
}

class LogMark {
  public:
    LogMark() : offset_(launcherLog().size()) {}
    std::string added() const {
        std::string all = launcherLog();
        return all.size() >= offset_ ? all.substr(offset_) : all;
    }

  private:
    size_t offset_;
};

// True while the id names a live process that has not been reaped.
inline bool processExists(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) != "Z";
}

// The descriptors a process has open, from /proc.
inline std::set<int> openFds(pid_t pid) {
    std::set<int> fds;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        fds.insert(std::stoi(e.path().filename().string()));
    }
    return fds;
}

// A hex signal set field ("SigIgn", "SigBlk", ...) of /proc/PID/status.
inline unsigned long long signalField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return ~0ull;
}

inline bool inSignalSet(unsigned long long set, int sig) {
    return (set >> (sig - 1)) & 1u;
}
} // namespace testsupport
