#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

// The helper's script. The process id and the bundle path are its $0 and $1, never part of
// the text, so no path can be read as shell code.
inline constexpr const char* relaunchScript =
    "while kill -0 \"$0\" 2>/dev/null; do sleep 0.2; done; exec \"$1/Contents/MacOS/oarly\"";

// Starts a detached helper that waits until process `waitFor` (this one by default) is gone,
// then starts the launcher of `bundle`. nullopt once started, else why it could not be.
std::optional<std::string> relaunchAfterExit(const std::filesystem::path& bundle,
                                             pid_t waitFor = ::getpid());
