/*
 * Builds the menu's first status line and counts connected ergs in a json list. Demo mode
 * suppresses the Bluetooth note. The plural "s" is dropped only for exactly one, so 0 gives "0
 * ergs" and 1 gives "1 erg".
 */
#include "hub/status_text.h"

std::string statusText(bool demo, const std::optional<std::string>& ble, int ergs) {
    const std::string n = std::to_string(ergs);
    const std::string plural = ergs == 1 ? "" : "s";
    if (demo) {
        return "Demo mode \u00b7 " + n + " pretend rower" + plural;
    }
    std::string text = "Running \u00b7 " + n + " erg" + plural + " connected";
    // An empty optional compares unequal to the string, so no Bluetooth state means no note.
    if (ble == "unavailable") {
        text += " \u00b7 Bluetooth off or not allowed";
    }
    return text;
}

int connectedCount(const nlohmann::json& ergs) {
    int n = 0;
    if (!ergs.is_array()) {
        return 0;
    }
    for (const auto& e : ergs) {
        if (e.is_object()) {
            auto it = e.find("state");
            if (it != e.end() && it->is_string() && it->get<std::string>() == "connected") {
                ++n;
            }
        }
    }
    return n;
}
