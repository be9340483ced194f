/*
 * Maps hub exit statuses to reasons and rate-limits crash restarts by keeping the times of recent
 * allowed ones.
 */
#include "hub/restart_policy.h"

#include <algorithm>

HubExit classifyExit(int32_t status) {
    switch (status) {
    case 65:
        return HubExit::upgradeFailed;
    case 66:
        return HubExit::dataTooNew;
    default:
        return HubExit::crash;
    }
}

bool RestartPolicy::shouldRestart(Instant now) {
    // An entry exactly `window` old is dropped: with max 3, window 60 and restarts at 0, 10 and 20
    // s, a call at 60 s is allowed.
    std::erase_if(recent, [&](Instant t) {
        return std::chrono::duration<double>(now - t).count() >= window;
    });
    if (static_cast<int>(recent.size()) < max) {
        recent.push_back(now);
        return true;
    }
    return false;
}
