/*
 * Table tests for the pure LAN rules: when the switch shows on, what a remembered choice leads to,
 * reading the health body, picking a LAN IPv4 address, the address line and PIN validity. Each
 * loop prints the inputs of a failing case.
 */
#include "features/lan/lan_rules.h"

#include <gtest/gtest.h>

TEST(LanRules, SwitchState) {
    struct Case {
        bool lan, allowLAN, hubRunning, on;
    };
    // lan true is always on. Otherwise the switch is on only when allowLAN is set and the hub is
    // not running, so a running hub that reports no LAN shows off.
    const Case cases[] = {
        {true, false, true, true},  {true, true, false, true},    {false, true, false, true},
        {false, true, true, false}, {false, false, false, false}, {false, false, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lanSwitchOn(c.lan, c.allowLAN, c.hubRunning), c.on)
            << c.lan << c.allowLAN << c.hubRunning;
    }
}

TEST(LanRules, RememberedChoice) {
    struct Case {
        bool allowLAN, pinSet, demo, tried;
        RememberedLAN action;
    };
    // allowLAN off or demo gives none. A missing PIN gives noPin whether or not a move was tried.
    // With a PIN, rebind comes first and stuck comes once tried is set.
    const Case cases[] = {
        {false, true, false, false, RememberedLAN::none},
        {true, true, true, false, RememberedLAN::none},
        {true, false, false, false, RememberedLAN::noPin},
        {true, false, false, true, RememberedLAN::noPin}, // a missing PIN wins over tried
        {true, true, false, false, RememberedLAN::rebind},
        {true, true, false, true, RememberedLAN::stuck},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rememberedLANAction(c.allowLAN, c.pinSet, c.demo, c.tried), c.action)
            << c.allowLAN << c.pinSet << c.demo << c.tried;
    }
}

TEST(LanRules, HealthReportsLanOnlyForTheLiteralTrue) {
    // Only a JSON object whose "lan" is the literal true counts. Numbers, strings, arrays, a bare
    // true, a missing body and invalid JSON all give false.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {R"({"lan": true})", true},
        {R"({"lan": 1})", false},
        {R"({"lan": "true"})", false},
        {"{}", false},
        {"[true]", false},
        {std::nullopt, false},
        {"not json", false},
        {R"({"lan": false})", false},
        {"true", false},
    };
    for (const auto& [body, lan] : cases) {
        EXPECT_EQ(healthReportsLAN(body), lan) << body.value_or("(none)");
    }
}

TEST(LanRules, FirstLanAddress) {
    using R = std::vector<InterfaceAddress>;
    const std::vector<std::string> en = {"en"};
    // en0 matches the prefix and is up, but its 169.254 address is passed over and en1's address
    // is used.
    EXPECT_EQ(firstLanIPv4(R{{"en0", true, "169.254.3.4"}, {"en1", true, "10.0.0.5"}}, en),
              "10.0.0.5");
    // An entry whose second field is false is skipped even though its name matches.
    EXPECT_EQ(firstLanIPv4(R{{"en0", false, "192.168.1.2"}, {"en1", true, "10.0.0.6"}}, en),
              "10.0.0.6");
    EXPECT_EQ(firstLanIPv4(R{{"bridge0", true, "10.0.0.7"}, {"lo0", true, "127.0.0.1"}}, en),
              std::nullopt);
    // Linux names: Ethernet en*/eth*, Wi-Fi wl*; loopback and bridges never qualify.
    EXPECT_EQ(firstLanIPv4(R{{"lo", true, "127.0.0.1"},
                             {"docker0", true, "172.17.0.1"},
                             {"eth0", true, "192.168.1.20"}},
                           linuxLanPrefixes()),
              "192.168.1.20");
    EXPECT_EQ(firstLanIPv4(R{{"wlp2s0", true, "192.168.1.30"}}, linuxLanPrefixes()),
              "192.168.1.30");
    // Matching depends on the prefix list passed in: eth0 does not start with "en".
    EXPECT_EQ(firstLanIPv4(R{{"eth0", true, "192.168.1.20"}}, en), std::nullopt);
}

TEST(LanRules, AddressLine) {
    // An empty address and no address both give no line.
    EXPECT_EQ(lanAddressText(std::string(""), 8200), std::nullopt);
    EXPECT_EQ(lanAddressText(std::nullopt, 8200), std::nullopt);
    EXPECT_EQ(lanAddressText(std::string("192.168.1.20"), 8200),
              "On iPads: http://192.168.1.20:8200");
}

TEST(LanRules, PinValidity) {
    // Only 4 to 8 ASCII digits are accepted. Surrounding spaces, a sign and non-ASCII digits are
    // all rejected.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1234", true},
        {"12345678", true},
        {"123", false},
        {"123456789", false},
        {"12a4", false},
        {" 1234", false},
        {"1234 ", false},
        {"", false},
        {"\u0661\u0662\u0663\u0664", false}, // Arabic-Indic digits
        {"\uff11\uff12\uff13\uff14", false}, // full-width digits
        {"+123", false},
    };
    for (const auto& [pin, valid] : cases) {
        EXPECT_EQ(pinIsValid(pin), valid) << pin;
    }
}
