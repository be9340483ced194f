#pragma once

#include <filesystem>
#include <optional>

// The few settings that outlive a launcher run. Main thread only.
namespace Prefs {
bool allowLAN();
void setAllowLAN(bool value);

// Assigning no value keeps the stored port; the key is never removed.
std::optional<int> lastPort();
void setLastPort(std::optional<int> value);

bool declinedMove();
void setDeclinedMove(bool value);

// Where the settings live: the test-mode file under HOME, or the user defaults store.
std::filesystem::path storeFile();
} // namespace Prefs

namespace Prefs {
// Test runs must never write into the user's real home folder; tests name the folder that
// counts as real.
void overrideRealHome(std::optional<std::filesystem::path> realHome);
// Both folders resolved (symbolic links, ".", "..") and compared.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);
} // namespace Prefs
