/*
 * Derives the launcher's folders from the home folder and its bundled files from the folder the
 * executable runs in. home() is read once per process. bundleRoot() returns a test override,
 * guarded by a mutex, or else goes three levels up from /proc/self/exe. Every resource path is
 * built on bundleRoot, so an override or an unreadable link moves all of them at once.
 */
#include "core/paths.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace Paths {
namespace {
std::mutex overrideLock;
std::optional<Path> bundleOverride;

std::string systemHome() {
    // The password database is used only when HOME is unset; if it has no entry, "/" is used.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}
} // namespace

const std::string& home() {
    // The lambda runs once, so later changes to HOME are ignored; an empty HOME is kept as it is.
    static const std::string value = [] {
        const char* h = std::getenv("HOME");
        return h != nullptr ? std::string(h) : systemHome();
    }();
    return value;
}

Path homeURL() {
    return Path(home());
}
namespace {
// An XDG base folder: the variable when it holds an absolute path, else its default in HOME.
Path xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A relative or empty value is ignored: XDG_CONFIG_HOME="cfg" gives HOME/.config.
    return (value != nullptr && value[0] == '/') ? Path(value) : homeURL() / fallback;
}
} // namespace
Path configHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}
Path dataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}
Path dataDir(bool demo) {
    Path base = homeURL() / "Library/Application Support/oarly";
    return demo ? base / "demo" : base;
}
Path logsDir() {
    return homeURL() / "Library/Logs/oarly";
}
Path pidFile() {
    return homeURL() / "Library/Application Support/oarly" / "hub.pid";
}

Path bundleRoot() {
    {
        // The lock pairs with overrideBundleRoot, and the copy is taken while it is held.
        std::lock_guard<std::mutex> guard(overrideLock);
        if (bundleOverride) {
            return *bundleOverride;
        }
    }
    std::error_code ec;
    // On failure the result is an empty path, so resources() becomes the relative
    // "Contents/Resources".
    Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return Path();
    }
    // Example: /X/Contents/MacOS/oarly gives /X.
    return exe.parent_path().parent_path().parent_path();
}

Path resources() {
    return bundleRoot() / "Contents/Resources";
}
Path python() {
    return resources() / "python/bin/python3.12";
}
Path sitePackages() {
    return resources() / "site-packages";
}
Path dashboard() {
    return resources() / "dashboard";
}
Path loadingTemplate() {
    return resources() / "loading.html";
}
Path cachesDir() {
    return homeURL() / "Library/Caches/com.oarly.app";
}
Path loadingPage() {
    return cachesDir() / "loading.html";
}

void overrideBundleRoot(std::optional<Path> root) {
    std::lock_guard<std::mutex> guard(overrideLock);
    bundleOverride = std::move(root);
}
} // namespace Paths
