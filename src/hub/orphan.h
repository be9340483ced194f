#pragma once

#include <cstdint>
#include <string>

// True when pid runs an executable inside the bundle: both paths with symlinks resolved, the
// bundle's with a "/" appended, so X.app never matches a program under X.app2. An executable
// replaced or removed since it started still counts by the path it had.
bool isOurHub(int32_t pid, const std::string& bundlePath);
