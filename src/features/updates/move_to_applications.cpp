/*
 * Moves a bundle run from elsewhere into /opt or ~/Applications. offerIfNeeded asks moveDecision,
 * then takes the coach through alerts: move, replace an existing copy that nothing runs from, and
 * confirm the quit. It then copies with copy, writes the menu entry, asks the host to quit and,
 * once the quit can't be cancelled, arranges a relaunch of the moved copy. The helpers
 * canonicalize paths so the string comparisons in moveDecision hold.
 */
#include "features/updates/move_to_applications.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/test_mode.h"
#include "features/updates/bundle_swap.h"
#include "features/updates/relaunch.h"
#include "hub/hub_host.h"
#include "platform/bundle_info.h"
#include "platform/child_process.h"
#include "platform/running_apps.h"
#include "ui/app_menu_entry.h"
#include "ui/desktop.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace MoveToApplications {
namespace {
fs::path standardized(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    // weakly_canonical resolves the part of the path that exists and keeps the rest lexical; on
    // error a lexical cleanup is used, so a path is always returned.
    return ec ? p.lexically_normal() : out;
}

std::string withSlash(std::string s) {
    if (s.empty() || s.back() != '/') {
        s += '/';
    }
    return s;
}

void clearQuarantine(const fs::path& target) {
    try {
        // A nonzero exit or a failure to launch is only logged; the move still counts as done.
        auto child = ChildProcess::launch(
            {"/usr/bin/xattr", {"-dr", "com.apple.quarantine", target.string()}, {}, "/", -1, -1});
        int status = child->waitUntilExit();
        if (status != 0) {
            LauncherLog::write("move: xattr exited " + std::to_string(status) +
                               " (attribute absent?)");
        }
    } catch (const std::exception& e) {
        LauncherLog::write(std::string("move: xattr failed to run: ") + e.what());
    }
}
} // namespace

fs::path home() {
    return standardized(Paths::homeURL());
}

fs::path target() {
    // /opt is chosen whenever this process may write in it.
    return moveTarget(home().string(), ::access("/opt", W_OK) == 0);
}

bool installed(const fs::path& bundle) {
    // Test mode, declined and existing install are passed as false, so only the location decides.
    return moveDecision(standardized(bundle).string(), home().string(), false, false, false) ==
           MoveDecision::stay;
}

void keepMenuEntries() {
    const fs::path bundle = standardized(Paths::bundleRoot());
    // Menu entries are kept only for an installed bundle, and never in test mode.
    if (appTestMode() || !installed(bundle)) {
        return;
    }
    if (auto error = AppMenuEntry::keepCurrent(bundle)) {
        LauncherLog::write("move: application menu entry not written: " + *error);
    }
}

bool runningFrom(const fs::path& targetPath) {
    // For a target of /opt/oarly.app the folder is "/opt/", so a running copy anywhere under /opt
    // counts, but one under "/optional/" does not.
    const std::string folder = withSlash(standardized(targetPath).parent_path().string());
    auto identifier = BundleInfo::string(Paths::bundleRoot(), "CFBundleIdentifier");
    if (!identifier) {
        return false;
    }
    for (const RunningApp& app : runningApplications(*identifier)) {
        // This process is skipped, since it is the copy being moved.
        if (app.pid == ::getpid()) {
            continue;
        }
        if (standardized(app.bundle).string().rfind(folder, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Copying a bundle onto itself would swap it for the copy and then delete the original.
    if (fs::equivalent(from, to, ec)) {
        return "oarly is already at " + to.string() + ".";
    }
    fs::create_directories(to.parent_path(), ec);
    if (ec) {
        return ec.message();
    }
    const fs::path temporary =
        to.parent_path() / (".oarly-moving-" + std::to_string(::getpid()) + ".app");
    // A leftover temporary with this process's name is cleared first, and fail removes it again on
    // each error path.
    fs::remove_all(temporary, ec);
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        return std::optional<std::string>(why);
    };
    fs::copy(from, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        return fail(ec.message());
    }
    // The copy is on disk before any name points at it, as with an update.
    flushFileSystem(to.parent_path());
    // An existing target, even a link, goes through the exchange; a plain rename is used only when
    // nothing is there.
    if (fs::exists(fs::symlink_status(to, ec))) {
        // Swap in one step so the target is always a whole bundle, then drop the old one.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
            return fail(std::error_code(errno, std::generic_category()).message());
        }
        // After the exchange, temporary holds the old bundle.
        fs::remove_all(temporary, ec);
    } else if (::rename(temporary.c_str(), to.c_str()) != 0) {
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    // The second flush makes the new names last.
    flushFileSystem(to.parent_path());
    clearQuarantine(to);
    return std::nullopt;
}

bool offerIfNeeded(HubHost& host, bool userAsked, std::function<bool()> confirmQuit) {
    const fs::path source = standardized(Paths::bundleRoot());
    const fs::path targetPath = target();
    std::error_code ec;
    // A target that resolves to the running bundle itself is not an existing install.
    const bool existingInstall =
        fs::exists(fs::symlink_status(targetPath, ec)) && standardized(targetPath) != source;
    const MoveDecision decision =
        moveDecision(source.string(), home().string(), appTestMode(),
                     Prefs::declinedMove() && !userAsked, existingInstall);
    if (decision == MoveDecision::stay) {
        return false;
    }
    // Without a display no alert can be shown, so nothing is offered.
    if (!host.desktop().canAsk()) {
        LauncherLog::write("move: not offered (no display)");
        return false;
    }
    LauncherLog::write("move: offered");
    Alert offer;
    const std::string folder = targetPath.parent_path().string();
    offer.message = "Move oarly to " + folder + "?";
    offer.informative = "oarly can only update itself from /opt or your own ~/Applications.";
    offer.buttons = {"Move", "Not now"};
    if (host.desktop().runAlert(offer) != alertFirstButton) {
        // Only declining this first alert is remembered; a refused replace or a cancelled quit is
        // not.
        Prefs::setDeclinedMove(true);
        LauncherLog::write("move: declined");
        return false;
    }
    if (decision == MoveDecision::offerReplace) {
        // Replacing a copy that another process is running from is refused outright.
        if (runningFrom(targetPath)) {
            LauncherLog::write("move: failed already open from Applications");
            Alert open;
            open.message =
                "oarly is already open from " + folder + ". Quit it first, then try again.";
            open.buttons = {"OK"};
            host.desktop().runAlert(open);
            return false;
        }
        Alert replace;
        replace.message = "Replace the oarly already in " + folder + "?";
        replace.buttons = {"Replace", "Cancel"};
        if (host.desktop().runAlert(replace) != alertFirstButton) {
            LauncherLog::write("move: declined replace");
            return false;
        }
    }
    // confirmQuit runs only after every alert is accepted; false leaves nothing changed on disk.
    if (!confirmQuit()) {
        LauncherLog::write("move: cancelled (session open)");
        return false;
    }
    if (auto error = MoveToApplications::copy(source, targetPath)) {
        LauncherLog::write("move: failed " + *error);
        Alert failed;
        failed.message = "Couldn't move oarly: " + *error;
        failed.buttons = {"OK"};
        host.desktop().runAlert(failed);
        return false;
    }
    LauncherLog::write("move: moved to " + targetPath.string());
    // The entry points at the moved copy; a failure to write it is only logged and does not stop
    // the quit.
    if (auto error = AppMenuEntry::keepCurrent(targetPath)) {
        LauncherLog::write("move: application menu entry not written: " + *error);
    }
    host.terminate();
    // Only a quit that can no longer be cancelled gets a helper; otherwise it would start the
    // moved copy whenever this one ends, maybe long after.
    if (!host.isQuitting()) {
        LauncherLog::write("move: quit cancelled; the moved copy starts next time");
        return false;
    }
    if (auto error = relaunchAfterExit(targetPath)) {
        LauncherLog::write("move: relaunch helper failed: " + *error);
    }
    return true;
}
} // namespace MoveToApplications
