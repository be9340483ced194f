#pragma once

#include <optional>
#include <string>

// An update that could not be installed as the launcher quit, kept in the caches folder so
// the next launch can tell the coach.
// "The update to <version> couldn't be installed: <reason>"
std::string installFailureMessage(const std::string& displayVersion, const std::string& reason);

namespace InstallFailure {
// Keeps the failure, replacing an earlier one; a failure to write is only logged.
void record(const std::string& displayVersion, const std::string& reason);
// The kept failure's message, once: the record is removed.
std::optional<std::string> take();
} // namespace InstallFailure
