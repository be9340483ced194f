#pragma once

#include <optional>
#include <string>

// The template with its one "@HUB_URL@" replaced; absent when it has none or more than one.
std::optional<std::string> loadingPageHTML(const std::string& templateText,
                                           const std::string& hubURL);
