#pragma once

#include <functional>

// Turns SIGTERM into a call of `handler` on the main thread; the signal never ends the
// process by its default action from here on.
void installSigtermSource(std::function<void()> handler);
