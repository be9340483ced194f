#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Open at login as an XDG autostart entry whose Exec starts this bundle's launcher.
namespace LoginItem {
std::filesystem::path entryPath();
// The entry exists and is not Hidden=true.
bool enabled();
// A desktop entry that starts `launcher`, with `extraLines` (each ending in a newline) added.
std::string applicationEntry(const std::filesystem::path& launcher, const std::string& extraLines);
// The entry's text for `launcher`.
std::string entryText(const std::filesystem::path& launcher);
// Error descriptions on failure.
std::optional<std::string> registerEntry(const std::filesystem::path& launcher);
std::optional<std::string> unregisterEntry();
// A path quoted for an Exec key: double quotes, with \ " ` $ escaped, and % doubled.
std::string quoteExecArgument(const std::string& path);
} // namespace LoginItem
