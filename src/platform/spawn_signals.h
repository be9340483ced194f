#pragma once

#include <spawn.h>

// The launcher ignores SIGTERM and may block signals; a child inherits both unless its spawn
// attributes reset them. Sets SIGTERM and SIGINT to their defaults, an empty mask, and the
// flags for both plus `extraFlags`. Returns 0 or the errno of the failing call.
int resetChildSignals(posix_spawnattr_t& attr, short extraFlags = 0);
