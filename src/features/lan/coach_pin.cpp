#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "features/lan/lan_rules.h"
#include "hub/request_client.h"
#include "hub/sessions.h"
#include "ui/desktop.h"

void AppDelegate::setPIN() {
    if (demo || !hub.isRunning() || !url()) {
        return;
    }
    const std::string base = *url();
    const bool changing = pinSet == true;
    Alert a;
    a.message = changing ? "Change coach PIN" : "Set coach PIN";
    a.informative = "iPads and phones ask for this PIN before they change anything.";
    if (changing) {
        a.informative += " Changing it signs out every device.";
    }
    a.buttons = {"Save", "Cancel"};
    a.fields = {{"PIN (4 to 8 digits)", ""}, {"PIN again", ""}};
    while (desktop.runAlert(a) == alertFirstButton) {
        const std::string& pin = a.fields[0].text;
        if (pin != a.fields[1].text || !pinIsValid(pin)) {
            a.errorText = "PINs must match and be 4 to 8 digits";
            continue;
        }
        if (!putPIN(pin, base)) {
            a.errorText = "Couldn't save the PIN. Try again.";
            continue;
        }
        LauncherLog::write(changing ? "coach PIN changed" : "coach PIN set");
        pinSet = true;
        rememberedLANTried = false;
        lanStuckLogged = false;
        refreshLANItems();
        applyRememberedLAN();
        return;
    }
}

bool AppDelegate::putPIN(const std::string& pin, const std::string& baseURL) {
    auto request = ::hubRequest(baseURL, "PUT", "api/admin/pin", nlohmann::json{{"pin", pin}}, 5);
    std::optional<int> status = request ? statusWithin(*request, 5.5) : std::nullopt;
    if (status == 204) {
        return true;
    }
    LauncherLog::write("coach PIN: PUT /api/admin/pin gave " +
                       (status ? std::to_string(*status) : std::string("no answer")));
    return false;
}
