#pragma once

#include <string>

enum class MoveDecision { stay, offer, offerReplace };

// The system-wide install location, used when /opt is writable.
inline constexpr const char* systemInstallPath = "/opt/oarly.app";

// /opt/oarly.app when /opt is writable, else the user's own ~/Applications/oarly.app.
std::string moveTarget(const std::string& home, bool optWritable);
// Whether to offer the move into an install location. Installed means at /opt/oarly.app or
// anywhere below ~/Applications/. The paths are compared as given: callers pass canonical ones.
MoveDecision moveDecision(const std::string& bundlePath, const std::string& home, bool testMode,
                          bool declined, bool existingInstall);
