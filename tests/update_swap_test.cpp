#include "features/updates/bundle_swap.h"
#include "support/scratch_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testsupport;

namespace {
void makeApp(const fs::path& app, const std::string& version) {
    writeFile(app / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>com.oarly.app</string>"
              "<key>CFBundleExecutable</key><string>oarly</string>"
              "<key>CFBundleShortVersionString</key><string>" +
                  version + "</string></dict></plist>");
    writeFile(app / "Contents/MacOS/oarly", "#!/bin/sh\n");
    writeFile(app / ("Contents/Resources/v" + version), version);
    fs::create_directory_symlink("Resources", app / "Contents/Current");
}

// A scratch folder on the memory file system, which is not the one of the temp folder.
struct ShmDir {
    fs::path path;
    ShmDir() {
        std::string templ = "/dev/shm/oarly-swap-XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) {
            path = templ;
        }
    }
    ~ShmDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

dev_t deviceOf(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_dev;
}

// The staged bundle usually sits on the installed one's file system; /dev/shm gives another.
TEST(UpdateSwap, SwapsOnTheSameAndAcrossFileSystems) {
    ScratchDir home("oarly-swap");
    ShmDir other;
    ASSERT_FALSE(other.path.empty()) << "no /dev/shm";
    for (const fs::path& stagingRoot : {home.path(), other.path}) {
        SCOPED_TRACE(stagingRoot.string());
        const fs::path installed = home.path() / "Applications/oarly.app";
        const fs::path staged = stagingRoot / "staged/oarly.app";
        fs::remove_all(installed);
        fs::remove_all(staged.parent_path());
        makeApp(installed, "1.0");
        makeApp(staged, "1.1");

        ASSERT_EQ(stagedBundleRefusal(staged, "com.oarly.app", "1.1"), std::nullopt);
        ASSERT_EQ(swapBundle(staged, installed), std::nullopt);
        EXPECT_EQ(readFile(installed / "Contents/Resources/v1.1"), "1.1");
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
    EXPECT_NE(deviceOf(home.path()), deviceOf(other.path)) << "the copy path went untested";
}

TEST(UpdateSwap, RefusesBundlesThatAreNotTheOfferedVersionOfThisApp) {
    ScratchDir scratch("oarly-swap");
    const fs::path app = scratch.path() / "oarly.app";
    makeApp(app, "1.1");
    EXPECT_EQ(stagedBundleRefusal(app, "com.oarly.app", "1.1"), std::nullopt);
    EXPECT_TRUE(stagedBundleRefusal(app, "com.example.other", "1.1"));
    EXPECT_TRUE(stagedBundleRefusal(app, "com.oarly.app", "1.1.0"));
    fs::remove(app / "Contents/MacOS/oarly");
    EXPECT_TRUE(stagedBundleRefusal(app, "com.oarly.app", "1.1"));
    fs::create_symlink("/bin/sh", app / "Contents/MacOS/oarly");
    EXPECT_TRUE(stagedBundleRefusal(app, "com.oarly.app", "1.1")) << "a link is no launcher";
    EXPECT_TRUE(swapBundle(app, scratch.path() / "missing.app"));
    EXPECT_TRUE(fs::exists(app));
}
} // namespace
