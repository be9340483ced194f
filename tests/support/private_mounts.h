#pragma once

#include "support/scratch_home.h"

#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {
// As root, gives this process a mount namespace of its own, so that what a test mounts is seen
// only by this process and its children and goes with it. Call at static initialisation, before
// any thread starts: threads made later share the namespace. False when not root.
inline bool enterPrivateMounts() {
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// `dir` made read-only in place.
inline bool bindReadOnly(const fs::path& dir) {
    return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// A memory file system over `dir`, with mount options such as "size=1m".
inline bool mountTmpfs(const fs::path& dir, const std::string& options) {
    return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

inline void unmount(const fs::path& dir) {
    ::umount2(dir.c_str(), MNT_DETACH);
}
} // namespace testsupport
