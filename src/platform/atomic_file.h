#pragma once

#include <filesystem>
#include <string_view>

// Writes bytes to a temporary file in the same folder and renames it into place, so readers
// see either the old file or the whole new one. Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
