#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The first line of the menu while the hub runs.
std::string statusText(bool demo, const std::optional<std::string>& ble, int ergs);
// Elements that are objects whose "state" is the string "connected".
int connectedCount(const nlohmann::json& ergs);
