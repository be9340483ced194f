#include "platform/child_process.h"

#include "platform/spawn_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {
[[noreturn]] void fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// posix_spawn's attribute and file-action objects, released on every path out.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    bool haveAttr = false;
    bool haveActions = false;
    ~SpawnSetup() {
        if (haveActions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (haveAttr) {
            posix_spawnattr_destroy(&attr);
        }
    }
};

void check(int err, const std::string& what) {
    if (err != 0) {
        fail(err, what);
    }
}

void prepare(SpawnSetup& s, const ChildProcess::Launch& how, const std::string& name) {
    check(posix_spawnattr_init(&s.attr), "cannot prepare " + name);
    s.haveAttr = true;
    check(resetChildSignals(s.attr), "cannot prepare " + name);

    check(posix_spawn_file_actions_init(&s.actions), "cannot prepare " + name);
    s.haveActions = true;
    auto& a = s.actions;
    check(posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0),
          "cannot prepare " + name);
    for (auto [from, to] : {std::pair{how.stdoutFd, 1}, std::pair{how.stderrFd, 2}}) {
        int err = from >= 0 ? posix_spawn_file_actions_adddup2(&a, from, to)
                            : posix_spawn_file_actions_addopen(&a, to, "/dev/null", O_WRONLY, 0);
        check(err, "cannot prepare " + name);
    }
    if (!how.workingDirectory.empty()) {
        check(posix_spawn_file_actions_addchdir_np(&a, how.workingDirectory.c_str()),
              "cannot prepare " + name);
    }
    // Our own descriptors are close-on-exec; this also covers any a library opened without it.
    check(posix_spawn_file_actions_addclosefrom_np(&a, 3), "cannot prepare " + name);
}
} // namespace

std::shared_ptr<ChildProcess> ChildProcess::launch(const Launch& how,
                                                   TerminationHandler onTermination) {
    const std::string name = how.executable.string();
    SpawnSetup setup;
    prepare(setup, how, name);

    std::vector<std::string> argStrings{name};
    argStrings.insert(argStrings.end(), how.arguments.begin(), how.arguments.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : how.environment) {
        envStrings.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    std::shared_ptr<ChildProcess> child(new ChildProcess());
    child->onTermination_ = std::move(onTermination);
    // glibc reports exec and chdir failures of the child here, not as an exit status.
    int err = posix_spawn(&child->pid_, name.c_str(), &setup.actions, &setup.attr, argv.data(),
                          envp.data());
    if (err != 0) {
        fail(err, "cannot launch " + name);
    }
    try {
        std::thread([child] { child->reap(); }).detach();
    } catch (const std::system_error&) {
        // Without a reaper nobody could ever wait for it; do not leave it running unwatched.
        ::kill(child->pid_, SIGKILL);
        ::waitpid(child->pid_, nullptr, 0);
        throw;
    }
    return child;
}

void ChildProcess::reap() {
    // Wait without reaping first: while the child is a zombie its id cannot be reused, so
    // signal() (under the same lock) never reaches another process.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        int raw = 0;
        pid_t r;
        do {
            r = waitpid(pid_, &raw, 0);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) {
            status = WIFSIGNALED(raw) ? WTERMSIG(raw) : WEXITSTATUS(raw);
        }
        status_ = status;
    }
    exited_.notify_all();
    // Released after the call: the handler may hold this object.
    TerminationHandler handler = std::move(onTermination_);
    if (handler) {
        handler(status);
    }
}

bool ChildProcess::isRunning() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !status_.has_value();
}

int ChildProcess::terminationStatus() const {
    std::lock_guard<std::mutex> guard(lock_);
    return status_.value_or(0);
}

int ChildProcess::waitUntilExit() const {
    std::unique_lock<std::mutex> guard(lock_);
    exited_.wait(guard, [&] { return status_.has_value(); });
    return *status_;
}

void ChildProcess::signal(int sig) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!status_) {
        ::kill(pid_, sig);
    }
}
