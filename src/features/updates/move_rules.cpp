/*
 * Path rules for where the bundle should live and whether to offer moving it there; paths are
 * compared as plain strings.
 */
#include "features/updates/move_rules.h"

namespace {
std::string withSlash(const std::string& path) {
    return !path.empty() && path.back() == '/' ? path : path + "/";
}
} // namespace

std::string moveTarget(const std::string& home, bool optWritable) {
    if (optWritable) {
        return systemInstallPath;
    }
    return withSlash(home) + "Applications/oarly.app";
}

MoveDecision moveDecision(const std::string& bundlePath, const std::string& home, bool testMode,
                          bool declined, bool existingInstall) {
    if (testMode || declined) {
        return MoveDecision::stay;
    }
    const std::string homeApplications = withSlash(home) + "Applications/";
    // The home prefix ends in a slash, so "/home/u/ApplicationsOld/oarly.app" does not count as
    // installed.
    if (bundlePath == systemInstallPath || bundlePath.rfind(homeApplications, 0) == 0) {
        return MoveDecision::stay;
    }
    return existingInstall ? MoveDecision::offerReplace : MoveDecision::offer;
}
