/*
 * Sets or changes the coach PIN through a dialog that repeats until the coach cancels or the hub
 * accepts a valid PIN. It then refreshes the LAN items and retries the remembered LAN setting.
 */
#include "core/launcher_log.h"
#include "features/lan/lan_access.h"
#include "features/lan/lan_rules.h"
#include "hub/request_client.h"
#include "hub/sessions.h"
#include "ui/desktop.h"

void LanAccess::setPIN() {
    if (host_.isDemo() || !host_.hubRunning() || !host_.url()) {
        return;
    }
    const std::string base = *host_.url();
    // An unknown PIN state counts as not set, so the dialog offers to set one.
    const bool changing = state_.pinSet == true;
    Alert a;
    a.message = changing ? "Change coach PIN" : "Set coach PIN";
    a.informative = "iPads and phones ask for this PIN before they change anything.";
    if (changing) {
        a.informative += " Changing it signs out every device.";
    }
    a.buttons = {"Save", "Cancel"};
    a.fields = {{"PIN (4 to 8 digits)", ""}, {"PIN again", ""}};
    while (host_.desktop().runAlert(a) == alertFirstButton) {
        const std::string& pin = a.fields[0].text;
        // Both fields must match and pass pinIsValid; otherwise the dialog reopens with the error
        // text.
        if (pin != a.fields[1].text || !pinIsValid(pin)) {
            a.errorText = "PINs must match and be 4 to 8 digits";
            continue;
        }
        if (!putPIN(pin, base)) {
            a.errorText = "Couldn't save the PIN. Try again.";
            continue;
        }
        LauncherLog::write(changing ? "coach PIN changed" : "coach PIN set");
        state_.pinSet = true;
        // A PIN now exists, so the remembered LAN setting gets a fresh try and its stuck notice
        // may be logged again.
        state_.rememberedLANTried = false;
        state_.lanStuckLogged = false;
        refreshLANItems();
        applyRememberedLAN();
        return;
    }
}

bool LanAccess::putPIN(const std::string& pin, const std::string& baseURL) {
    auto request = ::hubRequest(baseURL, "PUT", "api/admin/pin", nlohmann::json{{"pin", pin}}, 5);
    std::optional<int> status = request ? statusWithin(*request, 5.5) : std::nullopt;
    // Only 204 counts as saved; any other status or no answer is logged.
    if (status == 204) {
        return true;
    }
    LauncherLog::write("coach PIN: PUT /api/admin/pin gave " +
                       (status ? std::to_string(*status) : std::string("no answer")));
    return false;
}
