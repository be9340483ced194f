/*
 * Exercises stagedBundleRefusal, which decides whether a staged app bundle may replace the
 * installed one, and swapBundle, which puts it in place. makeApp builds a minimal bundle with an
 * Info.plist, executable launcher and interpreter scripts, a version marker file under Resources
 * and a Current link to Resources. The swap test runs once with staging in the home scratch folder
 * and once on /dev/shm, so both the same and the cross file system swap are used. The refusal
 * tests change one detail per case and compare the outcome.
 */
#include "features/updates/bundle_swap.h"
#include "support/scratch_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testsupport;

namespace {
// Contents/Resources/v<version> is the only version-specific file, so reading it shows which
// bundle sits at a path.
void makeApp(const fs::path& app, const std::string& version) {
    writeFile(app / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>com.oarly.app</string>"
              "<key>CFBundleExecutable</key><string>oarly</string>"
              "<key>CFBundleShortVersionString</key><string>" +
                  version + "</string></dict></plist>");
    for (const char* binary :
         {"Contents/MacOS/oarly", "Contents/Resources/python/bin/python3.12"}) {
        writeFile(app / binary, "#!/bin/sh\n");
        fs::permissions(app / binary, fs::perms::owner_all);
    }
    writeFile(app / ("Contents/Resources/v" + version), version);
    // Current is a relative link inside Contents, and it must still resolve inside the bundle
    // after a swap.
    fs::create_directory_symlink("Resources", app / "Contents/Current");
}

// A scratch folder on the memory file system, which is not the one of the temp folder.
struct ShmDir {
    // Stays empty when mkdtemp fails, which the test asserts before using it.
    fs::path path;
    ShmDir() {
        std::string templ = "/dev/shm/oarly-swap-XXXXXX";
        // mkdtemp overwrites the six X's in place, so on success templ holds the created folder's
        // path.
        if (mkdtemp(templ.data()) != nullptr) {
            path = templ;
        }
    }
    ~ShmDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        fs::remove_all(path, ec);
    }
};

dev_t deviceOf(const fs::path& p) {
    struct stat st {};
    // The stat result is not checked; on failure st stays zero-filled and st_dev is 0.
    stat(p.c_str(), &st);
    return st.st_dev;
}

// The staged bundle usually sits on the installed one's file system; /dev/shm gives another.
TEST(UpdateSwap, SwapsOnTheSameAndAcrossFileSystems) {
    ScratchDir home("oarly-swap");
    ShmDir other;
    ASSERT_FALSE(other.path.empty()) << "no /dev/shm";
    // The installed location is the same in both rounds; only where the staged bundle lives
    // changes.
    for (const fs::path& stagingRoot : {home.path(), other.path}) {
        SCOPED_TRACE(stagingRoot.string());
        const fs::path installed = home.path() / "Applications/oarly.app";
        const fs::path staged = stagingRoot / "staged/oarly.app";
        // Each round clears what the previous round's swap left behind before it builds new
        // bundles.
        fs::remove_all(installed);
        fs::remove_all(staged.parent_path());
        makeApp(installed, "1.0");
        makeApp(staged, "1.1");

        // The staged bundle must pass the checks before it is swapped in.
        ASSERT_EQ(stagedBundleRefusal(staged, "com.oarly.app", "1.1", installed), std::nullopt);
        ASSERT_EQ(swapBundle(staged, installed), std::nullopt);
        EXPECT_EQ(readFile(installed / "Contents/Resources/v1.1"), "1.1");
        // Reading through Current shows that the link resolves inside the new bundle after the
        // swap.
        EXPECT_EQ(readFile(installed / "Contents/Current/v1.1"), "1.1");
        EXPECT_FALSE(fs::exists(installed / "Contents/Resources/v1.0"));
        // The old bundle is gone wherever the swap put it.
        for (const fs::path& root : {home.path(), other.path}) {
            for (const auto& e : fs::recursive_directory_iterator(root)) {
                EXPECT_NE(e.path().filename(), "v1.0") << e.path();
            }
        }
        // Nothing else is left beside the installed bundle.
        EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()),
                                fs::directory_iterator()),
                  1);
    }
    // If both roots shared a device, the loop would never have swapped across file systems, so the
    // test insists they differ.
    EXPECT_NE(deviceOf(home.path()), deviceOf(other.path)) << "the copy path went untested";
}

TEST(UpdateSwap, RefusesBundlesThatAreNotTheOfferedVersionOfThisApp) {
    ScratchDir scratch("oarly-swap");
    const fs::path app = scratch.path() / "oarly.app";
    const fs::path installed = scratch.path() / "installed.app";
    makeApp(app, "1.1");
    makeApp(installed, "1.0");
    // Baseline: the right identifier and the exact version string pass.
    EXPECT_EQ(stagedBundleRefusal(app, "com.oarly.app", "1.1", installed), std::nullopt);
    EXPECT_TRUE(stagedBundleRefusal(app, "com.example.other", "1.1", installed));
    // The offered version must match the bundle's string exactly: 1.1.0 is refused for a bundle
    // that says 1.1.
    EXPECT_TRUE(stagedBundleRefusal(app, "com.oarly.app", "1.1.0", installed));
    fs::remove(app / "Contents/MacOS/oarly");
    EXPECT_TRUE(stagedBundleRefusal(app, "com.oarly.app", "1.1", installed));
    // A symlink at the launcher's path is refused even though it points at an executable.
    fs::create_symlink("/bin/sh", app / "Contents/MacOS/oarly");
    EXPECT_TRUE(stagedBundleRefusal(app, "com.oarly.app", "1.1", installed))
        << "a link is no launcher";
    // A swap onto a missing installed bundle fails and leaves the staged bundle where it was.
    EXPECT_TRUE(swapBundle(app, scratch.path() / "missing.app"));
    EXPECT_TRUE(fs::exists(app));
}

// Each case spoils one thing of a bundle that would otherwise be installed over a 1.0.
TEST(UpdateSwap, RefusesBundlesThatCouldNotRunOrUpdateAgain) {
    ScratchDir scratch("oarly-swap");
    const fs::path installed = scratch.path() / "Applications/oarly.app";
    const fs::path app = scratch.path() / "staged/oarly.app";
    // Replaces the text between <key>K</key><string> and the next </string>, e.g. 1.0 becomes 1.1
    // for CFBundleShortVersionString.
    auto setInfo = [](const fs::path& bundle, const std::string& key, const std::string& value) {
        const fs::path plist = bundle / "Contents/Info.plist";
        std::string text = readFile(plist);
        const std::string open = "<key>" + key + "</key><string>";
        const size_t at = text.find(open) + open.size();
        text.replace(at, text.find("</string>", at) - at, value);
        writeFile(plist, text);
    };
    // noExec leaves only owner read and write on the named file, which drops every execute bit.
    auto noExec = [](const char* binary) {
        return [binary](const fs::path& a, const fs::path&) {
            fs::permissions(a / binary, fs::perms::owner_read | fs::perms::owner_write);
        };
    };
    // link creates a symlink at a path inside the staged bundle with the target stored as given,
    // dangling or not.
    auto link = [](const char* at, const char* target) {
        return [at, target](const fs::path& a, const fs::path&) {
            fs::create_symlink(target, a / at);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& staged, const fs::path& installed)> spoil;
        bool refused;
    };
    // The link targets are read from the link's folder. From Contents, a/b/../../../../x ends
    // beside the bundle. From the bundle root, a/b/../../../x climbs one level above it. From
    // Contents, a/b/../../Resources/x is Contents/Resources/x, so the link dangles but stays
    // inside.
    const Case cases[] = {
        {"as built", [](const fs::path&, const fs::path&) {}, false},
        {"launcher without execute bit", noExec("Contents/MacOS/oarly"), true},
        {"interpreter without execute bit", noExec("Contents/Resources/python/bin/python3.12"),
         true},
        {"interpreter missing",
         [](const fs::path& a, const fs::path&) {
             fs::remove_all(a / "Contents/Resources/python");
         },
         true},
        {"other executable name",
         [&](const fs::path& a, const fs::path&) {
             // The launcher is copied under the new name, so a file exists there and only the name
             // differs from a passing bundle.
             setInfo(a, "CFBundleExecutable", "launcher");
             fs::copy_file(a / "Contents/MacOS/oarly", a / "Contents/MacOS/launcher");
         },
         true},
        {"installed is already this version",
         [&](const fs::path&, const fs::path& i) {
             // An installed bundle that already says 1.1 blocks reinstalling the same version.
             setInfo(i, "CFBundleShortVersionString", "1.1");
         },
         true},
        {"installed is newer",
         [&](const fs::path&, const fs::path& i) {
             // An installed 1.10 counts as newer than the offered 1.1 and blocks the update.
             setInfo(i, "CFBundleShortVersionString", "1.10");
         },
         true},
        {"dangling link escaping through missing folders", link("Contents/c", "a/b/../../../../x"),
         true},
        {"dangling link escaping one level up", link("c", "a/b/../../../x"), true},
        {"link escaping through another link",
         [](const fs::path& a, const fs::path&) {
             // m points at Contents/MacOS; up's target m/../../.., read as written from Contents,
             // ends above the bundle.
             fs::create_directory_symlink("Contents/MacOS", a / "m");
             fs::create_symlink("m/../../..", a / "Contents/up");
         },
         true},
        {"absolute link", link("Contents/abs", "/bin/sh"), true},
        {"dangling link that stays inside", link("Contents/later", "a/b/../../Resources/x"), false},
        {"link into the bundle", link("Contents/Current", "Resources"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh 1.0 and 1.1 bundles in an emptied scratch folder.
        fs::remove_all(scratch.path());
        fs::create_directories(scratch.path());
        makeApp(installed, "1.0");
        makeApp(app, "1.1");
        // The Current link is removed here, so the "link into the bundle" case is the only one
        // that has it.
        fs::remove(app / "Contents/Current");
        c.spoil(app, installed);
        const auto refusal = stagedBundleRefusal(app, "com.oarly.app", "1.1", installed);
        // value_or prints the refusal reason when a bundle was refused unexpectedly.
        EXPECT_EQ(refusal.has_value(), c.refused) << refusal.value_or("");
    }
}
} // namespace
