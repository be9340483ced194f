#pragma once

#include <functional>

// The main queue: functions posted here run on the Qt main thread, in order.
void postToMain(std::function<void()> fn);
// Runs fn on the main thread after `seconds`.
void runOnMainAfter(double seconds, std::function<void()> fn);
bool isMainThread();
