#pragma once

#include <optional>
#include <string>

// This machine's address for iPads on the LAN, read afresh from its interfaces.
std::optional<std::string> lanIPv4();
