#pragma once

#include <string>

enum class MoveDecision { stay, offer, offerReplace };

// /Applications/oarly.app when that folder is writable, else the user's own Applications.
std::string moveTarget(const std::string& home, bool applicationsWritable);
// Whether to offer the move into an Applications folder; anywhere below either one counts
// as installed.
MoveDecision moveDecision(const std::string& bundlePath, const std::string& home, bool testMode,
                          bool declined, bool existingInstall);
