/*
 * Reports once per process whether OARLY_APP_TEST is exactly "1"; values such as "true" or "01"
 * leave it off.
 */
#include "core/test_mode.h"

#include <cstdlib>
#include <cstring>

bool appTestMode() {
    static const bool on = [] {
        const char* v = std::getenv("OARLY_APP_TEST");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return on;
}
