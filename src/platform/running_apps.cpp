/*
 * Finds the running processes started from an app bundle by scanning /proc. processIds lists the
 * numeric entries there, and runningApplications resolves each one's executable link and keeps it
 * only when the link has the bundle layout and the bundle's Info.plist names the same identifier
 * and executable.
 */
#include "platform/running_apps.h"

#include "platform/bundle_info.h"

#include <cstdlib>

namespace fs = std::filesystem;

std::vector<pid_t> processIds() {
    std::vector<pid_t> out;
    std::error_code ec;
    // With the error_code overload, an unreadable /proc yields an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; entries such as "self" or "sys" are skipped.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            out.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
        }
    }
    return out;
}

std::vector<RunningApp> runningApplications(const std::string& bundleIdentifier) {
    std::vector<RunningApp> out;
    for (pid_t pid : processIds()) {
        std::error_code linkError;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", linkError);
        if (linkError) {
            continue; // gone, or not ours to look at
        }
        fs::path macos = exe.parent_path();
        // For /opt/oarly.app/Contents/MacOS/oarly, macos is /opt/oarly.app/Contents/MacOS and
        // bundle is /opt/oarly.app.
        fs::path bundle = macos.parent_path().parent_path();
        if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents" ||
            bundle.extension() != ".app") {
            continue;
        }
        // Matching CFBundleExecutable as well keeps other binaries in the same MacOS folder from
        // counting as the app.
        if (BundleInfo::string(bundle, "CFBundleIdentifier") != bundleIdentifier ||
            BundleInfo::string(bundle, "CFBundleExecutable") != exe.filename().string()) {
            continue;
        }
        out.push_back({pid, bundle});
    }
    return out;
}
