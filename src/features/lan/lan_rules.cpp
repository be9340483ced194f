/*
 * Decision functions for the LAN switch, the remembered LAN choice, the hub's health report, the
 * address line and the coach PIN. They keep no state of their own, so callers pass in every flag a
 * decision depends on.
 */
#include "features/lan/lan_rules.h"

#include "hub/request_client.h"

bool lanSwitchOn(bool lan, bool allowLAN, bool hubRunning) {
    // While a hub runs, only what it reported counts; with no hub the remembered preference shows,
    // e.g. lan=false, allowLAN=true, hubRunning=false gives true.
    return lan || (allowLAN && !hubRunning);
}

RememberedLAN rememberedLANAction(bool allowLAN, bool pinSet, bool demo, bool tried) {
    if (!allowLAN || demo) {
        return RememberedLAN::none;
    }
    if (!pinSet) {
        return RememberedLAN::noPin;
    }
    // A rebind that was already tried and still left the hub off the network is reported as stuck
    // instead of being tried again.
    return tried ? RememberedLAN::stuck : RememberedLAN::rebind;
}

bool healthReportsLAN(const std::optional<std::string>& body) {
    auto json = parseJSON(body);
    if (!json || !json->is_object()) {
        return false;
    }
    auto it = json->find("lan");
    return it != json->end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> firstLanIPv4(const std::vector<InterfaceAddress>& records,
                                        const std::vector<std::string>& lanPrefixes) {
    for (const auto& r : records) {
        bool lanName = false;
        for (const auto& prefix : lanPrefixes) {
            // rfind at position 0 only matches at the start, so this is a prefix test: "wlan0"
            // matches "wl", while "veth1" matches none.
            lanName = lanName || r.name.rfind(prefix, 0) == 0;
        }
        if (lanName && r.up && r.ip.rfind("169.254.", 0) != 0) {
            return r.ip;
        }
    }
    return std::nullopt;
}

const std::vector<std::string>& linuxLanPrefixes() {
    static const std::vector<std::string> prefixes{"en", "eth", "wl"};
    return prefixes;
}

std::optional<std::string> lanAddressText(const std::optional<std::string>& ip, int port) {
    if (!ip || ip->empty()) {
        return std::nullopt;
    }
    return "On iPads: http://" + *ip + ":" + std::to_string(port);
}

bool pinIsValid(const std::string& pin) {
    // Bytes outside ASCII belong to multi-byte characters, which are never valid digits, so
    // counting bytes only matters once every byte is an ASCII digit.
    if (pin.size() < 4 || pin.size() > 8) {
        return false;
    }
    for (char c : pin) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}
