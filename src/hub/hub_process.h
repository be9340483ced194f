#pragma once

#include "hub/tool_runner.h"
#include "platform/child_process.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using ProcessEnvironment = std::map<std::string, std::string>;

// "--lan-if-pin" only for LAN access outside demo mode; demo always stays on the loopback address.
std::vector<std::string> hubHostArgs(bool allowLAN, bool demo);
// The interpreter's arguments for a hub run, in order.
std::vector<std::string> hubArguments(int port, bool demo, bool allowLAN);
// The launcher's environment without OARLY_ and PYTHON variables, plus the interpreter settings.
ProcessEnvironment pythonEnvironmentFrom(const ProcessEnvironment& launcher,
                                         const std::filesystem::path& sitePackages);
// The hub's variables over a Python base environment; demo wins over test mode.
ProcessEnvironment hubEnvironment(ProcessEnvironment base, bool testMode, bool demo);
// The pid file's content: a decimal 32-bit id with optional sign, white space around it ignored.
std::optional<int32_t> parsePidFileText(std::string_view text);

// The hub child: starts it with its fixed launch contract, reports exits nobody asked for and
// stops it, SIGTERM first and SIGKILL after the grace period. One per launcher.
class HubProcess {
  public:
    enum class Error { alreadyRunning };
    class Failure : public std::runtime_error {
      public:
        explicit Failure(Error e);
        Error error() const { return error_; }

      private:
        Error error_;
    };

    HubProcess();
    ~HubProcess();
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    // Main thread only, with the exit status of a child that ended without a stop.
    std::function<void(int32_t)> onExit = [](int32_t) {};

    // Main thread. Throws Failure{alreadyRunning}, std::filesystem::filesystem_error or
    // std::system_error; on a throw nothing has changed and no pid file is written.
    void start(int port, bool demo, bool allowLAN);
    // Blocks until the child is gone or timeout + 5 s have passed.
    void stop(double timeout = 10);
    // Returns at once; `then` runs on the main thread once every stop begun so far has finished.
    void stop(double timeout, std::function<void()> then);
    bool isRunning() const;

    static ProcessEnvironment pythonEnvironment();
    static void removePidFile(int32_t ifNames);
    // Stops the hubs of this bundle left running by earlier launchers: the one the pid file names
    // and every other serving this home's data folders. Blocks up to timeout + 2 s.
    static void stopOrphan(const std::string& bundlePath, double timeout = 5);
    static PythonResult runPython(const std::vector<std::string>& args);

  private:
    struct Run {
        std::mutex lock;
        bool stopping = false;
    };
    // Counts asynchronous stops that have not finished.
    class StopGroup {
      public:
        void enter();
        void leave();
        void wait();

      private:
        std::mutex lock_;
        std::condition_variable idle_;
        int count_ = 0;
    };

    std::shared_ptr<ChildProcess> process;
    std::shared_ptr<Run> run;
    // Shared with stops still running in the background.
    std::shared_ptr<StopGroup> stopsInFlight = std::make_shared<StopGroup>();
    // Exit reports hold this weakly and go quiet once the object is gone.
    std::shared_ptr<HubProcess*> self_;

    static void terminate(const std::shared_ptr<ChildProcess>& child, double timeout);
    static bool waitExit(const std::shared_ptr<ChildProcess>& child, double timeout);
};
