#pragma once

#include "features/updates/move_rules.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class HubHost;

namespace MoveToApplications {
// Where the bundle goes: /Applications/oarly.app when writable, else ~/Applications/oarly.app.
std::filesystem::path target();
// Offers the move into an Applications folder; true when the application is being moved
// and is terminating, so the caller must not go on.
bool offerIfNeeded(HubHost& host, bool userAsked, std::function<bool()> confirmQuit);
// Another process of this application runs from the target's Applications folder.
bool runningFrom(const std::filesystem::path& target);
// Copies the bundle through a temporary ".oarly-moving-<pid>.app" beside the target and puts
// it in place in one step; the error's description on failure.
std::optional<std::string> copy(const std::filesystem::path& from, const std::filesystem::path& to);
} // namespace MoveToApplications
