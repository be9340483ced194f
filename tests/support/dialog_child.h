#pragma once

#include "support/controller_rig.h"

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace testsupport {
// Dialogs are only asked outside test mode, and test mode is fixed for a process: a dialog
// test runs again in a child of this binary without OARLY_APP_TEST.
inline const char* const dialogChild = "OARLY_DIALOG_CHILD";

inline bool inDialogChild() {
    return std::getenv(dialogChild) != nullptr;
}

// The rig's environment, or in a dialog child the same scratch HOME outside test mode.
inline bool enterRigOrDialogEnvironment() {
    if (!inDialogChild()) {
        return enterRigEnvironment();
    }
    setenv("HOME", rigHome().path().c_str(), 1);
    // Outside test mode the preferences go to the configuration folder; keep it scratch.
    return setenv("XDG_CONFIG_HOME", (rigHome().path() / ".config").c_str(), 1) == 0;
}

// Runs the test `name` (Suite.Test) in a dialog child; its exit status.
inline int runDialogChild(const std::string& name) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("OARLY_APP_TEST=", 0) != 0) {
            vars.emplace_back(*e);
        }
    }
    vars.push_back(std::string(dialogChild) + "=1");
    std::vector<char*> envp;
    for (auto& v : vars) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + name;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace testsupport
