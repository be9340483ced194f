#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Values of a bundle's Contents/Info.plist.
namespace BundleInfo {
std::optional<std::string> string(const std::filesystem::path& bundle, const std::string& key);
// CFBundleShortVersionString of the bundle, "?" when missing or not a string.
std::string shortVersion(const std::filesystem::path& bundle);
} // namespace BundleInfo
