#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Why a link below `root` leads outside it (the first one found), or nullopt. Links are
// followed as the kernel would, through the links they meet; a part that does not exist is taken
// by its name, so a link that dangles now cannot point outside once the missing part appears.
// Absolute targets and any step above `root` count as leading outside.
std::optional<std::string> linkLeavingFolder(const std::filesystem::path& root);
