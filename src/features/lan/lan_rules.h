#pragma once

#include <optional>
#include <string>
#include <vector>

// What to do about a remembered "allow iPads and phones" that the running hub does not honour.
enum class RememberedLAN { none, rebind, noPin, stuck };

// The switch's check mark: what the hub reported while one runs, else the remembered choice.
bool lanSwitchOn(bool lan, bool allowLAN, bool hubRunning);
RememberedLAN rememberedLANAction(bool allowLAN, bool pinSet, bool demo, bool tried);
// True exactly when the body is a JSON object whose "lan" is the literal true.
bool healthReportsLAN(const std::optional<std::string>& body);

struct InterfaceAddress {
    std::string name;
    bool up = false;
    std::string ip;
};
// The first up interface with a LAN name prefix and an IPv4 address that is not link-local.
std::optional<std::string> firstLanIPv4(const std::vector<InterfaceAddress>& records,
                                        const std::vector<std::string>& lanPrefixes);
// Linux names Ethernet en*/eth* and Wi-Fi wl*.
const std::vector<std::string>& linuxLanPrefixes();
std::optional<std::string> lanAddressText(const std::optional<std::string>& ip, int port);

// 4 to 8 characters, each an ASCII digit.
bool pinIsValid(const std::string& pin);
