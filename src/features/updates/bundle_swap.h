#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Why `staged` must not replace the bundle at `installed`: its Contents/Info.plist does not
// name `identifier` and `version` (CFBundleIdentifier, CFBundleShortVersionString), that version
// is not above the installed bundle's as it is on disk now, its CFBundleExecutable is not
// "oarly", its launcher or its interpreter is missing or not executable, or a link in it leads
// outside it. nullopt when it may: a bundle that passes can start and update itself again.
std::optional<std::string> stagedBundleRefusal(const std::filesystem::path& staged,
                                               const std::string& identifier,
                                               const std::string& version,
                                               const std::filesystem::path& installed);

// Why a swap at `installed` would fail before anything is touched: its folder is not writable,
// or an exchanging rename does not work on its file system. nullopt when it looks possible.
std::optional<std::string> swapRefusal(const std::filesystem::path& installed);

// Puts `staged` in place of `installed` with one exchanging rename, so the installed path holds
// either the whole old bundle or the whole new one, whatever happens. A staged bundle on another
// file system is first copied next to the installed one. The old bundle is then removed.
// nullopt on success, else the reason; on failure the installed bundle is untouched.
std::optional<std::string> swapBundle(const std::filesystem::path& staged,
                                      const std::filesystem::path& installed);

// Flushes the whole file system holding `folder`, so after a power cut a name that was just
// renamed into place never points at files that were not yet written out.
void flushFileSystem(const std::filesystem::path& folder);
