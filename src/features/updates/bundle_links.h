#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Why a link below `root` leads outside it (the first one found), or nullopt. Links are
// followed as the kernel would, through the links they meet; a part that does not exist is taken
// by its name, so a link that dangles now cannot point outside once the missing part appears.
// Absolute targets and any step above `root` count as leading outside. `what` names the folder
// in the message ("the update", "the bundle").
std::optional<std::string> linkLeavingFolder(const std::filesystem::path& root,
                                             const std::string& what);

// The slash-separated parts of a relative name, "." and empty ones dropped, ".." kept.
std::vector<std::string_view> pathParts(std::string_view name);
