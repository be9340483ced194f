#include "features/updates/bundle_swap.h"

#include "platform/bundle_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Flushes the whole file system holding `folder`, so after a power cut the exchanged name
// never points at a bundle whose files were not yet written out.
void flushFileSystem(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

std::optional<dev_t> deviceOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}
} // namespace

std::optional<std::string> stagedBundleRefusal(const fs::path& staged,
                                               const std::string& identifier,
                                               const std::string& version) {
    auto stagedId = BundleInfo::string(staged, "CFBundleIdentifier");
    if (!stagedId || *stagedId != identifier) {
        return "The update is for \"" + stagedId.value_or("") + "\", not \"" + identifier + "\".";
    }
    auto stagedVersion = BundleInfo::string(staged, "CFBundleShortVersionString");
    if (!stagedVersion || *stagedVersion != version) {
        return "The update holds version \"" + stagedVersion.value_or("") +
               "\", but the feed offered " + version + ".";
    }
    auto executable = BundleInfo::string(staged, "CFBundleExecutable");
    std::error_code ec;
    if (!executable || executable->empty() || executable->find('/') != std::string::npos ||
        !fs::is_regular_file(fs::symlink_status(staged / "Contents/MacOS" / *executable, ec))) {
        return "The update has no launcher.";
    }
    return std::nullopt;
}

std::optional<std::string> swapBundle(const fs::path& staged, const fs::path& installed) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(installed, ec))) {
        return "The installed bundle " + installed.string() + " is not a folder.";
    }
    const fs::path parent = installed.parent_path();
    fs::path incoming = staged;
    auto stagedDev = deviceOf(staged);
    auto installedDev = deviceOf(parent);
    if (!stagedDev || !installedDev) {
        return errnoText("Can't read " + (stagedDev ? parent : staged).string());
    }
    // A rename cannot cross file systems: bring the staged bundle next to the installed one.
    if (*stagedDev != *installedDev) {
        incoming = parent / (".oarly-update-" + std::to_string(::getpid()) + ".app");
        fs::remove_all(incoming, ec);
        fs::copy(staged, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 ec);
        if (ec) {
            fs::remove_all(incoming, ec);
            return "Can't copy the update next to " + installed.string() + ": " + ec.message();
        }
    }
    flushFileSystem(incoming);
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) !=
        0) {
        std::string reason = errnoText("Can't swap " + installed.string() + " for the update");
        if (incoming != staged) {
            fs::remove_all(incoming, ec);
        }
        return reason;
    }
    flushFileSystem(parent);
    // `incoming` now holds the old bundle.
    fs::remove_all(incoming, ec);
    return std::nullopt;
}
