/*
 * resetChildSignals chains its three calls: the first nonzero error skips the rest and is
 * returned. The set-default and set-mask flags are always added to extraFlags, because without
 * them posix_spawn ignores the sets configured above.
 */
#include "platform/spawn_signals.h"

#include <csignal>

int resetChildSignals(posix_spawnattr_t& attr, short extraFlags) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t none;
    sigemptyset(&none);
    int err = posix_spawnattr_setsigdefault(&attr, &defaults);
    err = err != 0 ? err : posix_spawnattr_setsigmask(&attr, &none);
    return err != 0 ? err
                    : posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                                         POSIX_SPAWN_SETSIGMASK |
                                                                         extraFlags));
}
