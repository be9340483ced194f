#pragma once

#include <functional>

// Runs fn on a thread of its own. Blocking work (stops, tool runs) must never wait for a
// free worker, so there is no pool to exhaust.
void runInBackground(std::function<void()> fn);
