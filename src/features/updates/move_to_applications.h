#pragma once

#include "features/updates/move_rules.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class HubHost;

namespace MoveToApplications {
// The home folder with every link resolved, as install locations are compared.
std::filesystem::path home();
// Where the bundle goes: /opt/oarly.app when /opt is writable, else ~/Applications/oarly.app.
std::filesystem::path target();
// The bundle is in an install location, both paths compared in canonical form.
bool installed(const std::filesystem::path& bundle);
// At launch from an install location: the application menu entry and icon name this bundle.
void keepMenuEntries();
// Offers the move into an install location; true when the application is being moved and is
// terminating, so the caller must not go on. Never offered when nobody can answer.
bool offerIfNeeded(HubHost& host, bool userAsked, std::function<bool()> confirmQuit);
// Another process of this application runs from the target's Applications folder.
bool runningFrom(const std::filesystem::path& target);
// Copies the bundle through a temporary ".oarly-moving-<pid>.app" beside the target and puts
// it in place in one step; the error's description on failure.
std::optional<std::string> copy(const std::filesystem::path& from, const std::filesystem::path& to);
} // namespace MoveToApplications
