/*
 * Starts the built launcher as a real child process with a scratch HOME, and lets tests read its
 * logs, signal it and wait for its exit. start must come first, since waitUntilLaunched, signal
 * and waitExit all use pid_. waitExit reaps the child once and keeps its status in status_, which
 * running and the destructor consult. The destructor kills and reaps a launcher still running, and
 * kills any hub whose id is left in hub.pid.
 */
#include "support/launcher_run.h"

#include "support/scratch_home.h"

#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
fs::path builtBundle() {
    return OARLY_BUNDLE_DIR;
}

LauncherRun::LauncherRun(fs::path home, std::vector<std::string> args,
                         std::map<std::string, std::string> env, fs::path bundle)
    : home_(std::move(home)), args_(std::move(args)), env_(std::move(env)),
      bundle_(std::move(bundle)) {}

LauncherRun::~LauncherRun() {
    // Only a child not yet reaped is killed; once waitExit has reaped it, its id may already name
    // another process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    // A hub left behind by a killed launcher must not outlive the test.
    std::string pid = readFile(dataDir() / "hub.pid");
    // A missing pid file reads as empty; text that is not a number gives 0 from atoi, which the
    // check below skips.
    if (!pid.empty()) {
        pid_t hub = static_cast<pid_t>(std::atoi(pid.c_str()));
        if (hub > 0) {
            ::kill(hub, SIGKILL);
        }
    }
}

void LauncherRun::start() {
    // The environment is built in layers: this process's own, then HOME, the offscreen Qt platform
    // and the XDG folders, then env_ last so a test can replace any of them; the map also sorts
    // the final list by name.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        // Entries without '=' are dropped.
        if (eq != std::string::npos) {
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    env["HOME"] = home_.string();
    env["QT_QPA_PLATFORM"] = "offscreen";
    // The desktop's applications (the default browser among them) are the scratch HOME's
    // alone, whatever this machine has installed.
    env["XDG_DATA_HOME"] = (home_ / ".local/share").string();
    env["XDG_DATA_DIRS"] = (home_ / ".local/share").string();
    for (const auto& [k, v] : env_) {
        env[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) {
        envStrings.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string exe = (bundle_ / "Contents/MacOS/oarly").string();
    std::vector<std::string> argStrings{exe};
    argStrings.insert(argStrings.end(), args_.begin(), args_.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    // Cleared so a second start does not report the previous run's exit.
    status_.reset();
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("cannot start the launcher");
    }
}

fs::path LauncherRun::logsDir() const {
    return home_ / "Library/Logs/oarly";
}
fs::path LauncherRun::dataDir() const {
    return home_ / "Library/Application Support/oarly";
}
std::string LauncherRun::log() const {
    return readFile(logsDir() / "launcher.log");
}
std::string LauncherRun::hubLog() const {
    return readFile(logsDir() / "hub.log");
}

int LauncherRun::count(const std::string& needle) const {
    return occurrences(log(), needle);
}

bool LauncherRun::waitForLog(const std::string& needle, double seconds, int times) const {
    return pumpUntil([&] { return count(needle) >= times; }, seconds);
}

bool LauncherRun::waitUntilLaunched(double seconds) const {
    // The trailing space keeps pid 12 from matching a line for pid 123.
    return waitForLog("launch pid " + std::to_string(pid_) + " ", seconds);
}

void LauncherRun::signal(int sig) const {
    if (pid_ > 0) {
        ::kill(pid_, sig);
    }
}

bool LauncherRun::running() {
    // A zero limit only checks the child, without waiting for it; once it is reaped, it counts as
    // not running.
    return !waitExit(0).has_value();
}

std::optional<int> LauncherRun::waitExit(double seconds) {
    if (status_) {
        return status_;
    }
    pumpUntil(
        [&] {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                // The exit code, or 128 plus the signal number, so SIGKILL (9) gives 137.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            return false;
        },
        seconds);
    return status_;
}
} // namespace testsupport
