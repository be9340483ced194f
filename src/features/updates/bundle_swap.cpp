/*
 * Validates and installs an update bundle. stagedBundleRefusal checks the staged bundle's plist
 * keys, version order, launcher binaries and links. swapRefusal tries an exchanging rename on two
 * scratch folders beside the installed bundle, before anything real is touched. swapBundle then
 * exchanges the staged bundle with the installed one, copying it beside first when a rename can't
 * reach, and flushing before and after the exchange.
 */
#include "features/updates/bundle_swap.h"

#include "features/updates/bundle_links.h"
#include "features/updates/version_compare.h"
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
    // Reads errno, so it only describes the failure when called right after the failing system
    // call.
    return what + ": " + std::strerror(errno);
}

std::optional<dev_t> deviceOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}
} // namespace

void flushFileSystem(const fs::path& folder) {
    // The folder is opened only to name its file system for syncfs; when it can't be opened, the
    // flush is skipped without a report.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

std::optional<std::string> stagedBundleRefusal(const fs::path& staged,
                                               const std::string& identifier,
                                               const std::string& version,
                                               const fs::path& installed) {
    auto stagedId = BundleInfo::string(staged, "CFBundleIdentifier");
    if (!stagedId || *stagedId != identifier) {
        return "The update is for \"" + stagedId.value_or("") + "\", not \"" + identifier + "\".";
    }
    auto stagedVersion = BundleInfo::string(staged, "CFBundleShortVersionString");
    if (!stagedVersion || *stagedVersion != version) {
        return "The update holds version \"" + stagedVersion.value_or("") +
               "\", but the feed offered " + version + ".";
    }
    const std::string installedVersion = BundleInfo::shortVersion(installed);
    auto order = compareVersions(version, installedVersion);
    // A pair that compareVersions can't order is refused just like an equal or lower version.
    if (!order || *order <= 0) {
        return "The update's version " + version + " is not above the installed " +
               installedVersion + ".";
    }
    if (BundleInfo::string(staged, "CFBundleExecutable") != std::optional<std::string>("oarly")) {
        return "The update's CFBundleExecutable is not \"oarly\".";
    }
    for (const char* binary :
         {"Contents/MacOS/oarly", "Contents/Resources/python/bin/python3.12"}) {
        struct stat st {};
        // lstat does not follow links, so a launcher or interpreter that is a link, even to a
        // valid file, is refused; the owner's execute bit is required.
        if (::lstat((staged / binary).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_mode & S_IXUSR) == 0) {
            return std::string("The update's ") + binary + " is missing or not executable.";
        }
    }
    return linkLeavingFolder(staged, "the bundle");
}

std::optional<std::string> swapRefusal(const fs::path& installed) {
    const fs::path parent = installed.parent_path();
    if (::access(parent.c_str(), W_OK) != 0) {
        return errnoText("Can't write in " + parent.string());
    }
    // Two empty folders exchanged where the bundles would be: the same call as the real swap.
    std::string a = (parent / ".oarly-swapcheck-XXXXXX").string();
    std::string b = a;
    if (::mkdtemp(a.data()) == nullptr) {
        return errnoText("Can't write in " + parent.string());
    }
    std::optional<std::string> refusal;
    if (::mkdtemp(b.data()) == nullptr) {
        refusal = errnoText("Can't write in " + parent.string());
    } else if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
        refusal = errnoText("Can't swap folders in " + parent.string());
    }
    ::rmdir(a.c_str());
    ::rmdir(b.c_str());
    return refusal;
}

namespace {
// A copy of `staged` beside `installed`, for a rename that cannot cross mounts; the reason
// when it could not be made (nothing is left behind then).
std::optional<std::string> copyBeside(const fs::path& staged, const fs::path& installed,
                                      fs::path& incoming) {
    // The process id keeps the copy's name apart from other launcher processes; a leftover with
    // that name is cleared first.
    incoming = installed.parent_path() / (".oarly-update-" + std::to_string(::getpid()) + ".app");
    std::error_code ec;
    fs::remove_all(incoming, ec);
    fs::copy(staged, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        const std::string reason =
            "Can't copy the update next to " + installed.string() + ": " + ec.message();
        fs::remove_all(incoming, ec);
        return reason;
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> swapBundle(const fs::path& staged, const fs::path& installed) {
    std::error_code ec;
    // symlink_status keeps a link at the installed path from being taken for a folder.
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
        if (auto reason = copyBeside(staged, installed, incoming)) {
            return reason;
        }
    }
    // The bundle's data must reach the disk before the rename makes it the installed one.
    flushFileSystem(incoming);
    int swapped =
        ::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE);
    // Nor can it cross mounts of one file system (a bind mount): copy, then try once more.
    if (swapped != 0 && errno == EXDEV && incoming == staged) {
        if (auto reason = copyBeside(staged, installed, incoming)) {
            return reason;
        }
        flushFileSystem(incoming);
        swapped =
            ::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE);
    }
    if (swapped != 0) {
        std::string reason = errnoText("Can't swap " + installed.string() + " for the update");
        // Only a copy made here is deleted; the staged bundle itself is left in place.
        if (incoming != staged) {
            fs::remove_all(incoming, ec);
        }
        return reason;
    }
    // Flushing the parent makes the exchanged names last before the old bundle is deleted.
    flushFileSystem(parent);
    // `incoming` now holds the old bundle.
    fs::remove_all(incoming, ec);
    return std::nullopt;
}
