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
