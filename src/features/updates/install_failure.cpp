/*
 * Keeps one install failure as a small JSON file in the caches folder. record writes it
 * atomically, replacing any earlier one, and take reads it, deletes it and builds the coach's
 * message from it.
 */
#include "features/updates/install_failure.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "platform/atomic_file.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

std::string installFailureMessage(const std::string& displayVersion, const std::string& reason) {
    return "The update to " + displayVersion + " couldn't be installed: " + reason;
}

namespace InstallFailure {
namespace {
fs::path file() {
    return Paths::cachesDir() / "update-install-failure.json";
}
} // namespace

void record(const std::string& displayVersion, const std::string& reason) {
    const nlohmann::json j{{"displayVersion", displayVersion}, {"reason", reason}};
    try {
        fs::create_directories(file().parent_path());
        writeFileAtomically(file(), j.dump());
    } catch (const fs::filesystem_error& e) {
        LauncherLog::write(std::string("updater: can't keep the install failure: ") + e.what());
    }
}

std::optional<std::string> take() {
    std::ifstream in(file());
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::error_code ec;
    // The file is removed before parsing, so a damaged record is dropped instead of being read
    // again on each launch.
    fs::remove(file(), ec);
    const auto j = nlohmann::json::parse(text.str(), nullptr, false);
    // Both fields must be strings; a missing key yields null through value and fails the check.
    if (!j.is_object() || !j.value("displayVersion", nlohmann::json()).is_string() ||
        !j.value("reason", nlohmann::json()).is_string()) {
        return std::nullopt;
    }
    return installFailureMessage(j["displayVersion"].get<std::string>(),
                                 j["reason"].get<std::string>());
}
} // namespace InstallFailure
