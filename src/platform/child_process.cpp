#include "platform/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {
[[noreturn]] void fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Everything the child needs, prepared before the fork: after it the child may only make
// async-signal-safe calls (another thread may hold the allocator's lock).
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* workingDirectory; // nullptr: keep ours
    int stdoutFd;
    int stderrFd;
    bool endWithParent;
    pid_t parent;
    int report; // close-on-exec; carries the errno of a failing step
    int fdLimit;
};

bool placeOn(int fd, int target) {
    // dup2 onto itself would keep the close-on-exec flag.
    return fd == target ? ::fcntl(fd, F_SETFD, 0) == 0 : ::dup2(fd, target) == target;
}

bool nullOn(int target, int flags) {
    int fd = ::open("/dev/null", flags);
    if (fd < 0) {
        return false;
    }
    bool ok = placeOn(fd, target);
    if (fd != target) {
        ::close(fd);
    }
    return ok;
}

// close_range needs Linux 5.9; before that, one descriptor at a time.
void closeRange(unsigned first, unsigned last, int fdLimit) {
    if (first > last || ::close_range(first, last, 0) == 0) {
        return;
    }
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(fdLimit); ++fd) {
        ::close(static_cast<int>(fd));
    }
}

// Handled signals would run the launcher's handlers in the child between unblocking and exec;
// SIGTERM and SIGINT may be ignored by the launcher and must reach the child at their defaults.
void defaultSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) {
            continue;
        }
        const bool handled = (old.sa_flags & SA_SIGINFO) != 0 ||
                             (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
        if (handled || sig == SIGTERM || sig == SIGINT) {
            ::sigaction(sig, &dfl, nullptr);
        }
    }
}

[[noreturn]] void runChild(const ChildPlan& p) {
    defaultSignals();
    bool ok = true;
    if (p.endWithParent) {
        ok = ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0;
        // The parent may have died before the request: then nobody would ever send it.
        if (ok && ::getppid() != p.parent) {
            ::_exit(128 + SIGTERM);
        }
    }
    ok = ok && nullOn(0, O_RDONLY);
    ok = ok && (p.stdoutFd >= 0 ? placeOn(p.stdoutFd, 1) : nullOn(1, O_WRONLY));
    ok = ok && (p.stderrFd >= 0 ? placeOn(p.stderrFd, 2) : nullOn(2, O_WRONLY));
    ok = ok && (p.workingDirectory == nullptr || ::chdir(p.workingDirectory) == 0);
    // Our own descriptors are close-on-exec; this also covers any a library opened without it.
    if (ok) {
        const auto report = static_cast<unsigned>(p.report);
        closeRange(3, report - 1, p.fdLimit);
        closeRange(report + 1, ~0U, p.fdLimit);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(p.path, p.argv, p.envp);
    }
    int err = errno;
    ssize_t ignored = ::write(p.report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// The errno the child reported, or 0 once its exec closed the pipe.
int readReport(int fd) {
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

int openFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) {
        return 65536;
    }
    return static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
}
} // namespace

std::shared_ptr<ChildProcess> ChildProcess::launch(const Launch& how,
                                                   TerminationHandler onTermination) {
    const std::string name = how.executable.string();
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

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail(errno, "cannot prepare " + name);
    }
    // Above the standard streams, so placing them in the child cannot overwrite it.
    int report = ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 3);
    int dupErr = errno;
    ::close(pipeFds[1]);
    if (report < 0) {
        ::close(pipeFds[0]);
        fail(dupErr, "cannot prepare " + name);
    }
    const ChildPlan plan{name.c_str(),
                         argv.data(),
                         envp.data(),
                         how.workingDirectory.empty() ? nullptr : how.workingDirectory.c_str(),
                         how.stdoutFd,
                         how.stderrFd,
                         how.endWithParent,
                         ::getpid(),
                         report,
                         openFileLimit()};

    std::shared_ptr<ChildProcess> child(new ChildProcess());
    child->onTermination_ = std::move(onTermination);
    // Blocked until the child has reset its handlers, so none of ours runs in it.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    const int forkErr = errno;
    if (pid == 0) {
        runChild(plan);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report);
    if (pid < 0) {
        ::close(pipeFds[0]);
        fail(forkErr, "cannot launch " + name);
    }
    const int childErr = readReport(pipeFds[0]);
    ::close(pipeFds[0]);
    if (childErr != 0) {
        ::waitpid(pid, nullptr, 0);
        fail(childErr, "cannot launch " + name);
    }
    child->pid_ = pid;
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
