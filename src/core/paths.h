#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Every file and folder the launcher derives from the home folder or from its own bundle.
namespace Paths {
using Path = std::filesystem::path;

// HOME wins (even empty or missing); read once and kept for the life of the process.
const std::string& home();
Path homeURL();
// $XDG_CONFIG_HOME and $XDG_DATA_HOME, or ~/.config and ~/.local/share when unset or relative.
Path configHome();
Path dataHome();
Path dataDir(bool demo);
Path logsDir();
Path pidFile();
// Library/Caches/com.oarly.app: files the launcher can lose without harm.
Path cachesDir();

// The running bundle: two folders up from Contents/MacOS/<executable>.
Path bundleRoot();
Path resources();
Path python();
Path sitePackages();
Path dashboard();
Path loadingTemplate();
Path loadingPage();

// In-process tests run outside a bundle; they name the bundle to act as.
void overrideBundleRoot(std::optional<Path> root);
} // namespace Paths
