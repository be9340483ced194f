#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The installed bundle in the desktop's application menu: an entry in
// $XDG_DATA_HOME/applications and the rowing figure as its icon in the hicolor theme.
namespace AppMenuEntry {
std::filesystem::path entryPath();
std::filesystem::path iconPath();
std::string entryText(const std::filesystem::path& launcher);
// Writes the entry and the icon (from `bundle`) when either is missing or names another
// launcher, and brings an enabled "Open at login" entry to this launcher too. Each file is
// replaced atomically. Error descriptions on failure.
std::optional<std::string> keepCurrent(const std::filesystem::path& bundle);
} // namespace AppMenuEntry
