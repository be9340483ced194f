#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Why `staged` must not replace the installed bundle: its Contents/Info.plist does not name
// `identifier` and `version` (CFBundleIdentifier, CFBundleShortVersionString), or it has no
// launcher at Contents/MacOS/<CFBundleExecutable>. nullopt when it may.
std::optional<std::string> stagedBundleRefusal(const std::filesystem::path& staged,
                                               const std::string& identifier,
                                               const std::string& version);

// Puts `staged` in place of `installed` with one exchanging rename, so the installed path holds
// either the whole old bundle or the whole new one, whatever happens. A staged bundle on another
// file system is first copied next to the installed one. The old bundle is then removed.
// nullopt on success, else the reason; on failure the installed bundle is untouched.
std::optional<std::string> swapBundle(const std::filesystem::path& staged,
                                      const std::filesystem::path& installed);
