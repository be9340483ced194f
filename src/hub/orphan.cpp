#include "hub/orphan.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "hub/hub_process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string resolved(const fs::path& path) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(path, ec);
    return ec ? path.string() : r.string();
}

// Polls every 50 ms until pid no longer runs a program of the bundle or the time is up.
bool waitWhileOurs(int32_t pid, const std::string& bundlePath, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (isOurHub(pid, bundlePath) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !isOurHub(pid, bundlePath);
}
} // namespace

bool isOurHub(int32_t pid, const std::string& bundlePath) {
    // An empty path would become the prefix "/" and make every process ours.
    if (pid <= 0 || bundlePath.empty()) {
        return false;
    }
    char buf[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return false;
    }
    std::string exe(buf, static_cast<size_t>(n));
    // The executable was replaced or removed: no longer a program of this bundle.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() >= deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(),
                                                    deleted.data(), deleted.size()) == 0) {
        return false;
    }
    std::string prefix = resolved(bundlePath);
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    return resolved(exe).rfind(prefix, 0) == 0;
}

void HubProcess::stopOrphan(const std::string& bundlePath, double timeout) {
    std::ifstream in(Paths::pidFile(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto parsed = parsePidFileText(text);
    if (!parsed) {
        return;
    }
    const int32_t pid = *parsed;
    const std::string id = std::to_string(pid);
    if (pid != ::getpid() && isOurHub(pid, bundlePath)) {
        LauncherLog::write("orphan hub pid " + id + "; stopping it");
        ::kill(pid, SIGTERM);
        if (!waitWhileOurs(pid, bundlePath, timeout)) {
            LauncherLog::write("orphan hub pid " + id + " still running after " +
                               std::to_string(static_cast<long long>(timeout)) + " s; SIGKILL");
            ::kill(pid, SIGKILL);
            waitWhileOurs(pid, bundlePath, 2);
        }
    } else {
        LauncherLog::write("stale hub.pid " + id + "; nothing to stop");
    }
    removePidFile(pid);
}
