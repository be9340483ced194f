#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Dotted numeric versions such as "1.10.2": each part a decimal number.
std::optional<std::vector<uint64_t>> parseVersion(std::string_view text);

// Negative, zero or positive as a is below, equal to or above b; missing parts count as 0,
// so "1.2" equals "1.2.0" and "1.10" is above "1.9". nullopt when either is not a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);
