/*
 * Launches the Python hub as a child process and stops it again. start builds the arguments and
 * environment from the launcher's own, sends output to hub.log and records the child's pid in the
 * pid file. An exit the launcher did not ask for reaches onExit on the main thread. Both stop
 * overloads mark the current Run as stopping so its exit report is dropped, and terminate
 * escalates from SIGTERM to SIGKILL. The asynchronous stop uses StopGroup, so its follow-up runs
 * only after every stop in flight has finished.
 */
#include "hub/hub_process.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/test_mode.h"
#include "platform/atomic_file.h"
#include "platform/background.h"
#include "platform/main_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {
std::string withoutTrailingSlash(const fs::path& path) {
    std::string s = path.string();
    // size > 1 keeps a lone "/" intact; "/a/b//" becomes "/a/b".
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

ProcessEnvironment launcherEnvironment() {
    ProcessEnvironment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        // Entries without '=' are skipped; only the first '=' splits, so values may themselves
        // contain '='.
        if (eq != std::string_view::npos) {
            env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
        }
    }
    return env;
}

std::string readPidFile() {
    std::ifstream in(Paths::pidFile(), std::ios::binary);
    // A missing pid file yields an empty string, which parsePidFileText turns into nullopt.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

std::vector<std::string> hubHostArgs(bool allowLAN, bool demo) {
    // LAN access is never offered in demo mode; there, and without allowLAN, the hub gets --host
    // 127.0.0.1.
    if (allowLAN && !demo) {
        return {"--lan-if-pin"};
    }
    return {"--host", "127.0.0.1"};
}

std::vector<std::string> hubArguments(int port, bool demo, bool allowLAN) {
    std::vector<std::string> args{"-m", "oarly.serve"};
    for (auto& a : hubHostArgs(allowLAN, demo)) {
        args.push_back(std::move(a));
    }
    args.push_back("--port");
    // Example: port 8000, demo false, allowLAN true gives "-m oarly.serve --lan-if-pin --port
    // 8000".
    args.push_back(std::to_string(port));
    return args;
}

ProcessEnvironment pythonEnvironmentFrom(const ProcessEnvironment& launcher,
                                         const fs::path& sitePackages) {
    ProcessEnvironment env;
    for (const auto& [name, value] : launcher) {
        // Every inherited OARLY_ and PYTHON variable is dropped, so the launcher's own settings do
        // not pass to the hub; the PYTHON ones the hub is given are set afresh below.
        if (!startsWith(name, "OARLY_") && !startsWith(name, "PYTHON")) {
            env.emplace(name, value);
        }
    }
    env["PYTHONPATH"] = withoutTrailingSlash(sitePackages);
    env["PYTHONNOUSERSITE"] = "1";
    env["PYTHONDONTWRITEBYTECODE"] = "1";
    env["PYTHONUNBUFFERED"] = "1";
    return env;
}

ProcessEnvironment hubEnvironment(ProcessEnvironment env, bool testMode, bool demo) {
    // Device scanning is on only in a real run; in test mode or demo, OARLY_BLE and OARLY_USB are
    // set to the empty string.
    const bool scan = !testMode && !demo;
    env["OARLY_DATA"] = withoutTrailingSlash(Paths::dataDir(demo));
    env["OARLY_DASHBOARD"] = withoutTrailingSlash(Paths::dashboard());
    env["OARLY_BLE"] = scan ? "scan" : "";
    env["OARLY_USB"] = scan ? "scan" : "";
    env["OARLY_SIM"] = demo ? "8" : "0";
    if (demo) {
        env["OARLY_SIM_ODD"] = "3,6";
    }
    env["OARLY_LOG"] = "info";
    if (demo) {
        env["OARLY_BACKUPS"] = "0";
    }
    return env;
}

std::optional<int32_t> parsePidFileText(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // Surrounding whitespace is cut, so the "1234\n" that start writes parses as 1234.
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Stopping at INT32_MAX + 1 keeps int64_t from overflowing on long digit runs while still
        // letting "-2147483648" through; "2147483648" without a minus is then refused by the check
        // after the sign is applied.
        if (value > int64_t{INT32_MAX} + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

HubProcess::Failure::Failure(Error e) : std::runtime_error("alreadyRunning"), error_(e) {}

void HubProcess::StopGroup::enter() {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
}

void HubProcess::StopGroup::leave() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        --count_;
    }
    idle_.notify_all();
}

void HubProcess::StopGroup::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    // Waits until every stop that entered has left; with no stops in flight it returns at once.
    idle_.wait(guard, [&] { return count_ == 0; });
}

// self_ points back at this object and exit reports hold it weakly, so a report that arrives after
// destruction finds it expired.
HubProcess::HubProcess() : self_(std::make_shared<HubProcess*>(this)) {}

// A running child is left alone: the controller stops the hub before it goes away.
HubProcess::~HubProcess() = default;

ProcessEnvironment HubProcess::pythonEnvironment() {
    return pythonEnvironmentFrom(launcherEnvironment(), Paths::sitePackages());
}

bool HubProcess::isRunning() const {
    return process && process->isRunning();
}

void HubProcess::start(int port, bool demo, bool allowLAN) {
    if (isRunning()) {
        throw Failure(Error::alreadyRunning);
    }
    fs::create_directories(Paths::dataDir(demo));
    fs::create_directories(Paths::logsDir());
    const fs::path logPath = Paths::logsDir() / "hub.log";
    // Appending: every hub run of this launcher run adds to the same file.
    int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
        throw fs::filesystem_error("cannot open hub.log", logPath,
                                   std::error_code(errno, std::generic_category()));
    }
    // The child has its own copy once launched; ours goes on every way out of here.
    std::unique_ptr<int, void (*)(int*)> logHandle(&logFd, [](int* fd) { ::close(*fd); });

    ChildProcess::Launch how;
    how.executable = Paths::python();
    how.arguments = hubArguments(port, demo, allowLAN);
    how.environment = hubEnvironment(pythonEnvironment(), appTestMode(), demo);
    how.workingDirectory = Paths::resources();
    how.stdoutFd = logFd;
    how.stderrFd = logFd;
    // A launcher that dies (even by SIGKILL) takes its hub along, before any pid file is written.
    how.endWithParent = true;

    auto newRun = std::make_shared<Run>();
    std::weak_ptr<HubProcess*> owner = self_;
    auto report = [newRun, owner](int status) {
        postToMain([newRun, owner, status] {
            {
                std::lock_guard<std::mutex> guard(newRun->lock);
                // A stop that began before the exit is handled has marked this Run stopping, so a
                // requested stop never reaches onExit.
                if (newRun->stopping) {
                    return;
                }
            }
            auto self = owner.lock();
            if (!self) {
                return;
            }
            // onExit is copied before the call so the handler may replace onExit while it runs.
            auto callback = (*self)->onExit;
            callback(static_cast<int32_t>(status));
        });
    };

    std::shared_ptr<ChildProcess> child = ChildProcess::launch(how, report);
    logHandle.reset();
    process = child;
    run = newRun;

    try {
        // The pid file holds the pid and a newline, written through writeFileAtomically.
        writeFileAtomically(Paths::pidFile(), std::to_string(child->pid()) + "\n");
    } catch (const std::exception&) {
        // The hub runs all the same; only a later orphan check cannot find it.
    }

    char line[96];
    std::snprintf(line, sizeof line, "hub pid %d port %d", static_cast<int>(child->pid()), port);
    std::string message = line;
    const auto& args = how.arguments;
    if (std::find(args.begin(), args.end(), "--lan-if-pin") != args.end()) {
        message += " lan-if-pin";
    }
    if (demo) {
        message += " demo";
    }
    LauncherLog::write(message);
}

void HubProcess::stop(double timeout) {
    if (!process) {
        return;
    }
    // Setting stopping under the Run's lock before the child is let go makes the coming exit
    // report drop itself instead of calling onExit.
    if (run) {
        std::lock_guard<std::mutex> guard(run->lock);
        run->stopping = true;
    }
    auto child = std::move(process);
    process.reset();
    run.reset();
    // This overload terminates on the calling thread and can block for the timeout plus up to 5 s
    // more.
    terminate(child, timeout);
}

void HubProcess::stop(double timeout, std::function<void()> then) {
    auto child = std::move(process);
    process.reset();
    // Without a child nothing is entered, yet the background task still waits for the group, so
    // `then` runs only after any other stop in flight has finished.
    if (child) {
        if (run) {
            std::lock_guard<std::mutex> guard(run->lock);
            run->stopping = true;
        }
        run.reset();
        stopsInFlight->enter();
    }
    runInBackground([child, group = stopsInFlight, timeout, then = std::move(then)]() mutable {
        if (child) {
            terminate(child, timeout);
            // leave comes before wait, so this task does not wait for itself.
            group->leave();
        }
        group->wait();
        if (then) {
            postToMain(std::move(then));
        }
    });
}

void HubProcess::terminate(const std::shared_ptr<ChildProcess>& child, double timeout) {
    const pid_t pid = child->pid();
    // A child that has already exited is neither signalled nor logged, but its pid file is still
    // cleaned up.
    if (child->isRunning()) {
        const auto started = std::chrono::steady_clock::now();
        child->signal(SIGTERM);
        // Example: timeout 10 gives SIGTERM, up to 10 s of waiting, then SIGKILL and up to 5 s
        // more; the logged duration covers both waits.
        if (!waitExit(child, timeout)) {
            char line[96];
            std::snprintf(line, sizeof line, "hub pid %d still running after %d s; SIGKILL",
                          static_cast<int>(pid), static_cast<int>(timeout));
            LauncherLog::write(line);
            child->signal(SIGKILL);
            waitExit(child, 5);
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        char line[96];
        std::snprintf(line, sizeof line, "hub pid %d stopped in %.1f s", static_cast<int>(pid),
                      took.count());
        LauncherLog::write(line);
    }
    removePidFile(pid);
}

bool HubProcess::waitExit(const std::shared_ptr<ChildProcess>& child, double timeout) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout));
    // Polls every 50 ms, so an exit is noticed up to 50 ms late, and the result is checked once
    // more after the deadline.
    while (child->isRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !child->isRunning();
}

void HubProcess::removePidFile(int32_t ifNames) {
    auto named = parsePidFileText(readPidFile());
    // The file is removed only when it names this pid, so a pid file already rewritten by a newer
    // hub is kept.
    if (named && *named == ifNames) {
        std::error_code ec;
        fs::remove(Paths::pidFile(), ec);
    }
}
