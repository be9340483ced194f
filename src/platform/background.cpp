/*
 * Detached, so fn must own everything it touches.
 */
#include "platform/background.h"

#include <thread>

void runInBackground(std::function<void()> fn) {
    std::thread(std::move(fn)).detach();
}
