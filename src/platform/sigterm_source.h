#pragma once

#include <functional>
#include <optional>
#include <string>

// Turns SIGTERM into a call of `handler` on the main thread; the signal never ends the
// process by its default action from here on. Without a self-pipe (no descriptor left) the
// main thread looks for the signal on a timer instead; the returned line says so, for the log.
std::optional<std::string> installSigtermSource(std::function<void()> handler);
