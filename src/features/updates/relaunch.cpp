/*
 * Starts a detached /bin/sh helper that runs relaunchScript, so the launcher can be started again
 * once a given process has exited. Spawn owns the spawn attributes and file actions for the one
 * call in relaunchAfterExit. Each setup step runs only if all earlier ones succeeded, so the first
 * error is the one reported, through strerror. A successful spawn returns nullopt at once: the
 * child is never waited for.
 */
#include "features/updates/relaunch.h"

#include "platform/spawn_signals.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <vector>

extern char** environ;

namespace {
// Owns the posix_spawn attribute and file-action objects, destroying them in reverse order of
// creation. Copying is deleted because two copies would destroy the same objects twice.
struct Spawn {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    Spawn() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;
};
} // namespace

std::optional<std::string> relaunchAfterExit(const std::filesystem::path& bundle, pid_t waitFor) {
    Spawn s;
    // The launcher ignores SIGTERM and may block signals; the helper and the new launcher must
    // start with neither. Its own session keeps it alive when this one's terminal goes.
    int err = resetChildSignals(s.attr, POSIX_SPAWN_SETSID);
    // The helper reads from /dev/null and writes stdout and stderr to /dev/null. It inherits no
    // descriptor from 3 up, so it holds none of this process's files or sockets open while it
    // waits.
    err =
        err != 0 ? err : posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    err =
        err != 0 ? err : posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    err = err != 0 ? err : posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    err = err != 0 ? err : posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (err != 0) {
        return std::string("can't prepare the relaunch helper: ") + std::strerror(err);
    }
    // After "-c script", sh makes the next argument $0 and the one after it $1. With waitFor 4321
    // and bundle /opt/oarly.app, the script sees $0 = "4321" and $1 = "/opt/oarly.app". The
    // strings are locals, so argv's pointers stay valid through posix_spawn.
    std::string sh = "/bin/sh", dashC = "-c", script = relaunchScript;
    std::string pid = std::to_string(waitFor), path = bundle.string();
    std::vector<char*> argv{sh.data(),  dashC.data(), script.data(),
                            pid.data(), path.data(),  nullptr};
    pid_t child = -1;
    err = posix_spawn(&child, sh.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (err != 0) {
        return std::string("can't start /bin/sh: ") + std::strerror(err);
    }
    return std::nullopt;
}
