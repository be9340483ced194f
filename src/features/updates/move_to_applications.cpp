#include "features/updates/move_to_applications.h"

#include "core/test_mode.h"

namespace MoveToApplications {
bool offerIfNeeded(AppDelegate&, bool, std::function<bool()>) {
    return false;
}
} // namespace MoveToApplications
