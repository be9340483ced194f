#include "hub/orphan.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "hub/hub_process.h"
#include "platform/running_apps.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::string resolved(const fs::path& path) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(path, ec);
    return ec ? path.string() : r.string();
}

// The bundle folder, links resolved, with a "/" so X.app never matches a program under X.app2.
std::string folderPrefix(const std::string& bundlePath) {
    std::string prefix = resolved(bundlePath);
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    return prefix;
}

bool runsUnder(int32_t pid, const std::string& prefix) {
    char buf[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return false;
    }
    std::string exe(buf, static_cast<size_t>(n));
    // An interpreter replaced in place (an update) still runs the program of this bundle.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.ends_with(deleted)) {
        exe.resize(exe.size() - deleted.size());
    }
    return resolved(exe).rfind(prefix, 0) == 0;
}

// A process held by a pidfd: once opened, a signal through it can never reach a later process
// that was given the same id.
class HeldProcess {
  public:
    explicit HeldProcess(int32_t pid)
        : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    HeldProcess(HeldProcess&& other) noexcept : pid_(other.pid_), fd_(other.fd_) { other.fd_ = -1; }
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    HeldProcess& operator=(HeldProcess&&) = delete;
    ~HeldProcess() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int32_t pid() const { return pid_; }
    bool held() const { return fd_ >= 0; }
    void signal(int sig) const { ::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0); }
    bool ended() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) != 0;
    }

  private:
    int32_t pid_;
    int fd_;
};

// Polls until every process has ended or the time is up; true when all have ended.
bool waitAllEnded(const std::vector<HeldProcess>& procs, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    auto allEnded = [&] {
        return std::all_of(procs.begin(), procs.end(), [](const auto& p) { return p.ended(); });
    };
    while (!allEnded() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return allEnded();
}

// OARLY_DATA as the process was started with it.
std::optional<std::string> dataFolderOf(int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    constexpr std::string_view key = "OARLY_DATA=";
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (entry.rfind(key, 0) == 0) {
            return entry.substr(key.size());
        }
    }
    return std::nullopt;
}

// A hub serves this home when its data folder is the normal or the demo folder of this home.
bool servesOurData(int32_t pid) {
    auto folder = dataFolderOf(pid);
    if (!folder || folder->empty()) {
        return false;
    }
    const std::string theirs = resolved(*folder);
    return theirs == resolved(Paths::dataDir(false)) || theirs == resolved(Paths::dataDir(true));
}

// Hubs of this bundle serving this home that no pid file names, e.g. left by a launcher that
// died between starting its hub and writing the pid file.
std::vector<HeldProcess> unnamedHubs(const std::string& bundlePath, int32_t named) {
    std::vector<HeldProcess> found;
    if (bundlePath.empty()) {
        return found;
    }
    // Resolved once: the scan looks at every process on the machine.
    const std::string prefix = folderPrefix(bundlePath);
    for (const pid_t pid : processIds()) {
        if (pid == ::getpid() || pid == named || !runsUnder(pid, prefix)) {
            continue;
        }
        // Judged again once held, so the id cannot change hands between check and signal.
        HeldProcess held(pid);
        if (held.held() && runsUnder(pid, prefix) && servesOurData(pid)) {
            found.push_back(std::move(held));
        }
    }
    return found;
}
} // namespace

bool isOurHub(int32_t pid, const std::string& bundlePath) {
    // An empty path would become the prefix "/" and make every process ours.
    if (pid <= 0 || bundlePath.empty()) {
        return false;
    }
    return runsUnder(pid, folderPrefix(bundlePath));
}

void HubProcess::stopOrphan(const std::string& bundlePath, double timeout) {
    std::ifstream in(Paths::pidFile(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto named = parsePidFileText(text);

    std::vector<HeldProcess> hubs;
    if (named) {
        const int32_t pid = *named;
        HeldProcess held(pid > 0 && pid != ::getpid() ? pid : 0);
        if (held.held() && isOurHub(pid, bundlePath)) {
            hubs.push_back(std::move(held));
        } else {
            LauncherLog::write("stale hub.pid " + std::to_string(pid) + "; nothing to stop");
        }
    }
    for (auto& hub : unnamedHubs(bundlePath, named.value_or(0))) {
        hubs.push_back(std::move(hub));
    }

    for (const auto& hub : hubs) {
        LauncherLog::write("orphan hub pid " + std::to_string(hub.pid()) + "; stopping it");
        hub.signal(SIGTERM);
    }
    if (!waitAllEnded(hubs, timeout)) {
        for (const auto& hub : hubs) {
            if (!hub.ended()) {
                LauncherLog::write("orphan hub pid " + std::to_string(hub.pid()) +
                                   " still running after " +
                                   std::to_string(static_cast<long long>(timeout)) + " s; SIGKILL");
                hub.signal(SIGKILL);
            }
        }
        waitAllEnded(hubs, 2);
    }
    if (named) {
        removePidFile(*named);
    }
}
