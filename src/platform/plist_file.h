#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Property lists through libplist, with JSON values as the in-memory model (dictionaries,
// arrays, strings, booleans, integers, reals; data and dates are not used by the launcher).
namespace PlistFile {
// Any format libplist knows; nullopt when unreadable or not a property list.
std::optional<nlohmann::json> parse(const std::string& bytes);
std::optional<nlohmann::json> read(const std::filesystem::path& path);
// nullopt when the value cannot be serialised.
std::optional<std::string> toBinary(const nlohmann::json& value);
std::optional<std::string> toXml(const nlohmann::json& value);
} // namespace PlistFile
