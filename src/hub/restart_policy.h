#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// Why the hub ended, read from its exit status.
enum class HubExit { upgradeFailed, dataTooNew, crash };

// 65: the data could not be upgraded; 66: the data is from a newer version; all else a crash.
HubExit classifyExit(int32_t status);

// Allows at most `max` crash restarts within any sliding `window` seconds.
class RestartPolicy {
  public:
    using Instant = std::chrono::steady_clock::time_point;

    explicit RestartPolicy(int max = 3, double window = 60) : max(max), window(window) {}

    // Records `now` and returns true when a restart is allowed; a refusal records nothing.
    bool shouldRestart(Instant now);

    int max;
    double window;

  private:
    std::vector<Instant> recent;
};
