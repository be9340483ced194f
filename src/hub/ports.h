#pragma once

#include <optional>
#include <vector>

// Ports to try in order: from..from+count-1, with `last` first when it is one of them.
std::vector<int> preferredPorts(std::optional<int> last, int from = 8200, int count = 10);

// Whether nobody holds the port on 127.0.0.1: a bind with SO_REUSEADDR must succeed and a
// connect must fail (the latter catches servers listening on all interfaces).
bool canBind(int port);
