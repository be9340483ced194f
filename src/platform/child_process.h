#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A child process started with fork and exec. The child gets exactly the argv, environment and
// working folder given, stdin from /dev/null, stdout/stderr on the given descriptors and no other
// descriptor of ours; SIGTERM and SIGINT at their defaults, every handled signal at its default
// and an empty signal mask, whatever the launcher ignores or blocks. A reaper thread per child
// waits for it and then calls the termination handler on that thread.
class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
  public:
    struct Launch {
        std::filesystem::path executable;
        std::vector<std::string> arguments; // after argv[0], which is the executable
        std::map<std::string, std::string> environment;
        std::filesystem::path workingDirectory;
        int stdoutFd = -1; // -1: /dev/null
        int stderrFd = -1;
        // The child gets SIGTERM when the launching thread ends (the kernel ties it to the thread,
        // not the process): only for launches from the main thread.
        bool endWithParent = false;
    };
    // Exit code, or the number of the signal that ended the child.
    using TerminationHandler = std::function<void(int status)>;

    // Throws std::system_error describing the failing step and the executable.
    static std::shared_ptr<ChildProcess> launch(const Launch& how,
                                                TerminationHandler onTermination = {});

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // Meaningful once isRunning() is false.
    int terminationStatus() const;
    // Blocks until the child has been reaped; returns its status.
    int waitUntilExit() const;
    // Signals the child only while it has not been reaped, so a reused id is never hit.
    void signal(int sig) const;

  private:
    ChildProcess() = default;
    void reap();

    pid_t pid_ = -1;
    TerminationHandler onTermination_;
    mutable std::mutex lock_;
    mutable std::condition_variable exited_;
    std::optional<int> status_;
};
