/*
 * Tests of Prefs reading and writing a property list under a scratch HOME in test mode. The
 * environment is set once, before anything reads it. Each fixture test starts with no Library
 * folder and a real home set elsewhere, so saving is allowed; TearDown clears that override. The
 * cases cover binary writing, kept values, wrong types, broken files, refusal to write into the
 * real home, and folder comparison.
 */
#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/test_mode.h"
#include "platform/plist_file.h"
#include "support/scratch_home.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
ScratchDir& scratchHome() {
    // A function-local static, so the folder exists on first use and lasts for the whole process
    // that HOME points into.
    static ScratchDir home("oarly-prefstest");
    return home;
}
// Test mode and HOME are read once per process: set both before anything reads them.
const bool envSet = [] {
    // The third argument replaces any value inherited from the shell.
    setenv("OARLY_APP_TEST", "1", 1);
    return setenv("HOME", scratchHome().path().c_str(), 1) == 0;
}();

fs::path prefsFile() {
    return scratchHome().path() / "Library/Preferences/com.oarly.app.plist";
}

class PrefsTest : public testing::Test {
  protected:
    void SetUp() override {
        // A real home that differs from HOME lets test mode save; making the two the same is the
        // refusing case.
        Prefs::overrideRealHome(scratchHome().path() / "somebody-else");
        fs::remove_all(scratchHome().path() / "Library");
    }
    void TearDown() override { Prefs::overrideRealHome(std::nullopt); }
};
} // namespace

TEST_F(PrefsTest, TestModeWritesABinaryFileUnderHome) {
    ASSERT_TRUE(appTestMode());
    EXPECT_FALSE(Prefs::allowLAN());
    Prefs::setAllowLAN(true);
    // A binary property list starts with these eight bytes.
    EXPECT_EQ(readFile(prefsFile()).substr(0, 8), "bplist00");
    EXPECT_TRUE(Prefs::allowLAN());
    Prefs::setAllowLAN(false);
    EXPECT_FALSE(Prefs::allowLAN());
    // false is stored, not removed
    EXPECT_EQ(PlistFile::read(prefsFile())->at("allowLAN"), false);
}

TEST_F(PrefsTest, NoValueForLastPortKeepsTheStoredOne) {
    Prefs::setLastPort(8205);
    Prefs::setLastPort(std::nullopt);
    EXPECT_EQ(Prefs::lastPort(), 8205);
}

TEST_F(PrefsTest, ReadsAnyPlistFormatAndWrongTypesReadAsDefaults) {
    writeFile(prefsFile(), *PlistFile::toXml(nlohmann::json{
                               {"allowLAN", "yes"}, {"lastPort", 8203}, {"declinedMove", 1}}));
    // A string or a number where a boolean belongs reads as false, and a port stored as text reads
    // as no value.
    EXPECT_FALSE(Prefs::allowLAN());
    EXPECT_EQ(Prefs::lastPort(), 8203);
    EXPECT_FALSE(Prefs::declinedMove());
    writeFile(prefsFile(), *PlistFile::toXml(nlohmann::json{{"lastPort", "8203"}}));
    EXPECT_EQ(Prefs::lastPort(), std::nullopt);
}

TEST_F(PrefsTest, BrokenFilesReadAsEmptyAndAreReplacedByTheNextSet) {
    std::string good = *PlistFile::toBinary(nlohmann::json{{"allowLAN", true}, {"lastPort", 8201}});
    // The truncated copy held allowLAN true and port 8201, so reading either back would show that
    // a partial file was parsed.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"garbage", "this is not a property list"},
        {"truncated binary", good.substr(0, good.size() / 2)},
        {"binary header only", "bplist00"},
        {"not a dictionary", *PlistFile::toBinary(nlohmann::json::array({1, 2}))},
        {"empty", ""},
        {"xml cut short", "<?xml version=\"1.0\"?><plist><dict><key>allowLAN</key>"},
    };
    for (const auto& [what, bytes] : broken) {
        SCOPED_TRACE(what);
        writeFile(prefsFile(), bytes);
        EXPECT_FALSE(Prefs::allowLAN());
        EXPECT_EQ(Prefs::lastPort(), std::nullopt);
        Prefs::setDeclinedMove(true);
        auto stored = PlistFile::read(prefsFile());
        ASSERT_TRUE(stored);
        // The set writes a fresh file that holds only its own key.
        EXPECT_EQ(*stored, (nlohmann::json{{"declinedMove", true}}));
    }
}

TEST_F(PrefsTest, TheRealHomeIsNeverWritten) {
    fs::path home = scratchHome().path();
    fs::create_directories(home / "sub");
    fs::create_symlink(home, home / "sub/link-to-home");
    // HOME spelled three ways; sameFolder must match each one, so nothing is saved and the log
    // says why.
    const std::vector<std::pair<const char*, fs::path>> realHomes = {
        {"the same path", home},
        {"through a symbolic link", home / "sub/link-to-home"},
        {"through ..", home / "sub/.."},
    };
    for (const auto& [what, real] : realHomes) {
        SCOPED_TRACE(what);
        Prefs::overrideRealHome(real);
        fs::remove(prefsFile());
        // Removes the log so the search below sees only this case's line.
        fs::remove(Paths::logsDir() / "launcher.log");
        Prefs::setAllowLAN(true);
        EXPECT_FALSE(fs::exists(prefsFile()));
        EXPECT_NE(readFile(Paths::logsDir() / "launcher.log")
                      .find(" prefs: test mode with the real HOME; not saving allowLAN\n"),
                  std::string::npos);
    }
    // The scratch home lasts for the whole process, so the link back into it is removed.
    fs::remove_all(home / "sub");
}

// Paths are compared after resolving links, dots and trailing slashes; a path that does not exist
// never matches.
TEST(PrefsSameFolder, ResolvesLinksAndDots) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "a/b");
    fs::create_symlink(dir.path() / "a", dir.path() / "l");
    EXPECT_TRUE(Prefs::sameFolder(dir.path() / "a", dir.path() / "l"));
    EXPECT_TRUE(Prefs::sameFolder(dir.path() / "a", dir.path() / "a/b/.."));
    EXPECT_TRUE(Prefs::sameFolder(dir.path() / "a/", dir.path() / "l/./"));
    EXPECT_FALSE(Prefs::sameFolder(dir.path() / "a", dir.path() / "a/b"));
    EXPECT_FALSE(Prefs::sameFolder(dir.path() / "a", dir.path() / "missing"));
}
