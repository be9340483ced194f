#pragma once

#include <functional>

class AppDelegate;

namespace MoveToApplications {
// Offers the move into an Applications folder; true when the application is being moved
// and is terminating, so the caller must not go on.
bool offerIfNeeded(AppDelegate& app, bool userAsked, std::function<bool()> confirmQuit);
} // namespace MoveToApplications
