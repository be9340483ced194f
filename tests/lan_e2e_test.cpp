/*
 * End-to-end tests drive a ControllerRig through the LAN feature: the coach PIN dialog, the switch
 * that lets iPads and phones reach the hub, copying the address, and what a remembered switch does
 * after crashes or without a PIN. Each test queues dialog answers, either callbacks on
 * rig.desktop.alertAnswers or a button through rig.desktop.answer, before the setPIN or toggleLAN
 * call that shows the dialogs. rig.desktop.alerts then holds every alert shown. Hub behaviour is
 * set with writeHubHooks. Results are read from rig log line counts, Prefs and the menu items'
 * checked, hidden and title state.
 */
#include "core/prefs.h"
#include "features/lan/lan_address.h"
#include "features/lan/lan_rules.h"
#include "support/controller_rig.h"
#include "support/hub_data.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Runs during namespace-scope initialization, so enterRigEnvironment has already been called when
// the first test starts.
const bool environmentReady = enterRigEnvironment();

// Types the two PIN fields and presses Save.
std::function<int(Alert&)> typePIN(std::string first, std::string second) {
    // The strings are captured by value, so the callback stays valid after typePIN returns and can
    // sit in the answer queue until a dialog appears.
    return [first, second](Alert& a) {
        a.fields.at(0).text = first;
        a.fields.at(1).text = second;
        return alertFirstButton;
    };
}

bool waitPinKnown(ControllerRig& rig) {
    // pinSet becomes non-empty once the app knows whether a PIN exists, whether the answer is true
    // or false. Tests wait for this before opening the dialog so that setPIN sees a known state.
    // 10 is the limit passed to pumpUntil.
    return pumpUntil([&] { return rig.app->lanAccess().state().pinSet.has_value(); }, 10);
}

const char* const thePIN = "48151623";

// Run inside a private LAN, the tests are told the address that LAN gave this machine.
void expectTheTestLanAddress(const std::optional<std::string>& ip) {
    // The check only runs when OARLY_TEST_LAN_IP is set. Without it any address passes, including
    // none.
    if (const char* want = std::getenv("OARLY_TEST_LAN_IP")) {
        EXPECT_EQ(ip, std::optional<std::string>(want));
    }
}

// Launches, waits for the hub and sets the coach PIN through its dialog.
void launchWithPIN(ControllerRig& rig) {
    // The ASSERTs here only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ASSERT_TRUE(waitPinKnown(rig));
    rig.desktop.alertAnswers.push_back(typePIN(thePIN, thePIN));
    rig.app->lanAccess().setPIN();
    ASSERT_EQ(rig.app->lanAccess().state().pinSet, true);
}

// Whatever happened, no PIN typed in a test may reach either log.
class LanTest : public testing::Test {
  protected:
    // gtest runs TearDown even after a fatal failure in the test body, so the scan also covers
    // tests that stopped early. Each PIN is printed if it is found.
    void TearDown() override {
        const std::string logs =
            readFile(rigLog()) + readFile(rigHome().path() / "Library/Logs/oarly/hub.log");
        for (const char* pin : {thePIN, "5555", "2468"}) {
            EXPECT_EQ(logs.find(pin), std::string::npos) << pin;
        }
    }
};
} // namespace

TEST_F(LanTest, CoachPinDialogChecksTheFieldsAndSetsThenChanges) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ASSERT_TRUE(waitPinKnown(rig));
    // Before any PIN is set, the item offers "Set" rather than "Change".
    EXPECT_EQ(rig.app->lanAccess().pinItem().title, "Set coach PIN\u2026");

    // Three answers for one setPIN call: a mismatched pair, then a pair with a letter, then the
    // second button on the reshown dialog. The dialog is expected to reopen after each rejected
    // Save.
    rig.desktop.alertAnswers.push_back(typePIN("1234", "1243"));
    rig.desktop.alertAnswers.push_back(typePIN("12a4", "12a4"));
    rig.desktop.answer(alertSecondButton);
    rig.app->lanAccess().setPIN();
    // Three alerts: the first dialog and the two reshows, each reshow carrying the error text.
    ASSERT_EQ(rig.desktop.alerts.size(), 3u);
    EXPECT_EQ(rig.desktop.alerts[0].message, "Set coach PIN");
    EXPECT_EQ(rig.desktop.alerts[0].informative,
              "iPads and phones ask for this PIN before they change anything.");
    EXPECT_EQ(rig.desktop.alerts[0].fields[0].placeholder, "PIN (4 to 8 digits)");
    EXPECT_EQ(rig.desktop.alerts[0].fields[1].placeholder, "PIN again");
    EXPECT_EQ(rig.desktop.alerts[1].errorText, "PINs must match and be 4 to 8 digits");
    EXPECT_EQ(rig.desktop.alerts[2].errorText, "PINs must match and be 4 to 8 digits");
    EXPECT_EQ(rig.desktop.alerts[2].fields[0].text, "12a4"); // typed texts stay
    // Closing the dialog with the second button after two rejections leaves no PIN saved.
    EXPECT_EQ(rig.app->lanAccess().state().pinSet, false);

    // Clearing the recorded alerts makes the next dialog index 0 again.
    rig.desktop.alerts.clear();
    rig.desktop.alertAnswers.push_back(typePIN(thePIN, thePIN));
    rig.app->lanAccess().setPIN();
    EXPECT_EQ(rigLogCount("coach PIN set"), 1);
    EXPECT_EQ(rig.app->lanAccess().state().pinSet, true);
    EXPECT_EQ(rig.app->lanAccess().pinItem().title, "Change coach PIN\u2026");

    rig.desktop.alerts.clear();
    // A second setPIN call now that a PIN exists opens the "Change" variant, which warns that all
    // devices get signed out.
    rig.desktop.alertAnswers.push_back(typePIN("5555", "5555"));
    rig.app->lanAccess().setPIN();
    ASSERT_EQ(rig.desktop.alerts.size(), 1u);
    EXPECT_EQ(rig.desktop.alerts[0].message, "Change coach PIN");
    EXPECT_EQ(rig.desktop.alerts[0].informative,
              "iPads and phones ask for this PIN before they change anything. Changing it signs "
              "out every device.");
    EXPECT_EQ(rigLogCount("coach PIN changed"), 1);
}

TEST_F(LanTest, CoachPinRefusalsAndSilenceKeepTheDialogOpen) {
    struct Case {
        const char* hooks;
        const char* line;
    };
    // A 200 from PUT /api/admin/pin is treated as a refusal, and a delay of 7 as no answer. Both
    // must keep the dialog open with the same error.
    const Case cases[] = {
        {R"({"endpoints": {"api/admin/pin": {"status": 200}}})",
         "coach PIN: PUT /api/admin/pin gave 200"},
        {R"({"endpoints": {"api/admin/pin": {"delay": 7}}})",
         "coach PIN: PUT /api/admin/pin gave no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ControllerRig rig;
        // The hooks are written before launch, so the first hub started already carries them.
        writeHubHooks(rigDataDir(), c.hooks);
        rig.launch();
        ASSERT_TRUE(rig.waitReady());
        ASSERT_TRUE(waitPinKnown(rig));
        rig.desktop.alertAnswers.push_back(typePIN("2468", "2468"));
        // The second button closes the reshown dialog, so exactly two alerts appear: the first and
        // the one with the error.
        rig.desktop.answer(alertSecondButton);
        rig.app->lanAccess().setPIN();
        ASSERT_EQ(rig.desktop.alerts.size(), 2u);
        EXPECT_EQ(rig.desktop.alerts[1].errorText, "Couldn't save the PIN. Try again.");
        EXPECT_EQ(rigLogCount(c.line), 1);
        EXPECT_EQ(rig.app->lanAccess().state().pinSet, false);
    }
}

TEST_F(LanTest, LanSwitchOnAndOffRebindTheHub) {
    ControllerRig rig;
    ASSERT_NO_FATAL_FAILURE(launchWithPIN(rig));
    // The switch is enabled once a PIN is set.
    ASSERT_TRUE(rig.app->validateMenuItem(rig.app->lanAccess().lanItem()));

    rig.app->lanAccess().toggleLAN();
    // The alert list still holds launchWithPIN's PIN dialog. No session is open, so toggling adds
    // no question.
    EXPECT_TRUE(rig.desktop.alerts.size() == 1); // only the PIN dialog: no session is open
    EXPECT_EQ(rigLogCount("allow iPads and phones on"), 1);
    EXPECT_TRUE(Prefs::allowLAN());
    // Toggling restarts the hub on the new binding. ready is false until that restart finishes.
    ASSERT_TRUE(pumpUntil([&] { return rig.app->ready; }, 60));
    EXPECT_EQ(rigLogCount(" lan-if-pin\n"), 1);
    EXPECT_TRUE(rig.app->lanAccess().state().lan);
    EXPECT_TRUE(rig.app->lanAccess().lanItem().checked);
    expectTheTestLanAddress(lanIPv4());
    // Without a LAN IPv4 address the text is nullopt, and the address item must then be hidden
    // with an empty title.
    auto expected = lanAddressText(lanIPv4(), *rig.app->port);
    EXPECT_EQ(rig.app->lanAccess().addressItem().hidden, !expected.has_value());
    EXPECT_EQ(rig.app->lanAccess().addressItem().title, expected.value_or(""));

    rig.app->lanAccess().toggleLAN();
    EXPECT_EQ(rigLogCount("allow iPads and phones off"), 1);
    EXPECT_FALSE(Prefs::allowLAN());
    ASSERT_TRUE(pumpUntil([&] { return rig.app->ready; }, 60));
    EXPECT_EQ(rigLogCount(" lan-if-pin\n"), 1);
    EXPECT_FALSE(rig.app->lanAccess().state().lan);
    EXPECT_FALSE(rig.app->lanAccess().lanItem().checked);
    EXPECT_TRUE(rig.app->lanAccess().addressItem().hidden);
}

TEST_F(LanTest, LanSwitchAnOpenSessionAsksAndCancelKeepsTheChoice) {
    ControllerRig rig;
    // The session_open hook makes the hub report an open session, so toggling asks before
    // restarting.
    writeHubHooks(rigDataDir(), R"({"session_open": true})");
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ASSERT_TRUE(waitPinKnown(rig));
    rig.desktop.alertAnswers.push_back(typePIN(thePIN, thePIN));
    rig.app->lanAccess().setPIN();
    // The second button is Cancel (see the button list below). The choice is not saved and the hub
    // is not restarted, so ready stays true.
    rig.desktop.answer(alertSecondButton);
    rig.app->lanAccess().toggleLAN();
    ASSERT_EQ(rig.desktop.alerts.size(), 2u);
    EXPECT_EQ(rig.desktop.alerts[1].message, "A session is open. End it and restart?");
    EXPECT_EQ(rigLogCount("allow iPads and phones: cancelled (session open)"), 1);
    EXPECT_FALSE(Prefs::allowLAN());
    EXPECT_TRUE(rig.app->ready);

    // "End session and restart" ends the session first, then moves the hub.
    rig.desktop.answer(alertFirstButton);
    // Asking again adds a third alert. The first button ends the session and then switches.
    rig.app->lanAccess().toggleLAN();
    ASSERT_EQ(rig.desktop.alerts.size(), 3u);
    EXPECT_EQ(rig.desktop.alerts[2].buttons,
              (std::vector<std::string>{"End session and restart", "Cancel"}));
    EXPECT_EQ(rigLogCount("allow iPads: session end gave 200\n"), 1);
    EXPECT_EQ(rigLogCount("allow iPads and phones on\n"), 1);
    EXPECT_TRUE(Prefs::allowLAN());
    ASSERT_TRUE(pumpUntil([&] { return rig.app->ready; }, 60));
    const std::string log = readFile(rigLog());
    // The log order proves the session ended before the switch turned on.
    EXPECT_LT(log.find("allow iPads: session end gave"), log.find("allow iPads and phones on"));
}

TEST_F(LanTest, CopyAddressCopiesTheLanAddressWithThePort) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    // Copying runs without a PIN or the switch. The result only depends on whether this machine
    // has a LAN IPv4 address.
    rig.app->perform("copyAddress");
    const auto ip = lanIPv4();
    expectTheTestLanAddress(ip);
    if (ip) {
        // The copied text is the bare URL, not the "On iPads:" menu line.
        EXPECT_EQ(rig.desktop.copied,
                  std::vector<std::string>{"http://" + *ip + ":" + std::to_string(*rig.app->port)});
        EXPECT_EQ(rigLogCount("address copied\n"), 1);
    } else {
        EXPECT_TRUE(rig.desktop.copied.empty());
        EXPECT_EQ(rigLogCount("address copied"), 0);
    }
}

TEST_F(LanTest, TheSwitchGoesOffAfterTheHubStoppedForGood) {
    ControllerRig rig;
    ASSERT_NO_FATAL_FAILURE(launchWithPIN(rig));
    rig.app->lanAccess().toggleLAN();
    ASSERT_TRUE(pumpUntil([&] { return rig.app->ready; }, 60));
    ASSERT_TRUE(rig.app->lanAccess().state().lan);

    // Every hub from now on dies at once, until the restarts give up.
    writeHubHooks(rigDataDir(), R"({"exit_after": {"seconds": 0, "status": 3}})");
    ::kill(std::atoi(readFile(rigDataDir() / "hub.pid").c_str()), SIGKILL);
    ASSERT_TRUE(
        pumpUntil([&] { return rigLogCount("hub crashed too often; not restarting") == 1; }, 60));
    EXPECT_FALSE(rig.app->hub.isRunning());
    // lanSwitchOn shows the saved choice while the hub is not running, so the switch stays checked
    // and enabled.
    EXPECT_TRUE(rig.app->lanAccess().lanItem().checked); // the remembered choice shows
    EXPECT_TRUE(rig.app->validateMenuItem(rig.app->lanAccess().lanItem()));

    // devhub-test.json is removed from the data folder before the toggle. The test then expects
    // the hub started by switching off to reach ready.
    fs::remove(rigDataDir() / "devhub-test.json");
    rig.app->perform("toggleLAN");
    EXPECT_EQ(rigLogCount("allow iPads and phones off\n"), 1);
    EXPECT_FALSE(Prefs::allowLAN());
    ASSERT_TRUE(pumpUntil([&] { return rig.app->ready; }, 60)) << readFile(rigLog());
    EXPECT_FALSE(rig.app->lanAccess().state().lan);
    EXPECT_FALSE(rig.app->lanAccess().lanItem().checked);
}

TEST_F(LanTest, LanSwitchRememberedOnWaitsForAPinThenRebindsOnce) {
    ControllerRig rig;
    // Saving the choice before launch is what "remembered on" means here.
    Prefs::setAllowLAN(true);
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    EXPECT_EQ(rigLogCount(" lan-if-pin\n"), 1);
    // The stand-in stays on loopback without a PIN; refreshes keep coming every 2 s.
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount("remembered on, but no coach PIN") > 0; }, 10));
    // With refreshes every 2 s, 4.5 s spans at least two more refreshes. The count of 1 below
    // shows the no-PIN notice is logged once, not on every refresh.
    pumpFor(4.5);
    EXPECT_EQ(rigLogCount("allow iPads and phones: remembered on, but no coach PIN; staying on "
                          "127.0.0.1"),
              1);
    // Without a PIN, the saved choice does not show as checked.
    EXPECT_TRUE(rig.app->lanAccess().lanItem().checked == false);

    rig.desktop.alertAnswers.push_back(typePIN(thePIN, thePIN));
    rig.app->lanAccess().setPIN();
    EXPECT_EQ(rigLogCount("allow iPads and phones: remembered on\n"), 1);
    ASSERT_TRUE(pumpUntil([&] { return rig.app->ready; }, 60));
    // Setting the PIN triggers exactly one rebind, so there is a second " lan-if-pin" line.
    EXPECT_EQ(rigLogCount(" lan-if-pin\n"), 2);
    EXPECT_TRUE(rig.app->lanAccess().state().lan);
    pumpFor(4.5);
    // Later refreshes after the rebind do not log "remembered on" again.
    EXPECT_EQ(rigLogCount("allow iPads and phones: remembered on\n"), 1);
}

TEST_F(LanTest, LanSwitchAHubThatStaysOnLoopbackIsRetriedOnce) {
    ControllerRig rig;
    Prefs::setAllowLAN(true);
    // This hub has a PIN but always reports that it listens on loopback only.
    writeHubHooks(rigDataDir(), R"({"endpoints": {"api/health":
        {"status": 200, "body": {"ble": "off", "lan": false}}}})");
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ASSERT_TRUE(waitPinKnown(rig));
    rig.desktop.alertAnswers.push_back(typePIN(thePIN, thePIN));
    rig.app->lanAccess().setPIN();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return rigLogCount("allow iPads and phones: the hub stayed on 127.0.0.1 after the "
                               "move; not retrying") > 0;
        },
        30));
    pumpFor(4.5);
    // One rebind after the PIN, then one "not retrying" line. The two " lan-if-pin" lines are the
    // launch and that single rebind, with no repeats during the wait.
    EXPECT_EQ(rigLogCount("allow iPads and phones: remembered on\n"), 1);
    EXPECT_EQ(rigLogCount("the hub stayed on 127.0.0.1 after the move; not retrying"), 1);
    EXPECT_EQ(rigLogCount(" lan-if-pin\n"), 2);
}
