/*
 * Reads one string from a bundle's Contents/Info.plist. An unreadable or non-dictionary file, a
 * missing key or a non-string value all give nullopt.
 */
#include "platform/bundle_info.h"

#include "platform/plist_file.h"

namespace BundleInfo {
std::optional<std::string> string(const std::filesystem::path& bundle, const std::string& key) {
    auto info = PlistFile::read(bundle / "Contents/Info.plist");
    if (!info || !info->is_object()) {
        return std::nullopt;
    }
    auto it = info->find(key);
    if (it == info->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::string shortVersion(const std::filesystem::path& bundle) {
    return string(bundle, "CFBundleShortVersionString").value_or("?");
}
} // namespace BundleInfo
