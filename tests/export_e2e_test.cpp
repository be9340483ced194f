/*
 * End-to-end checks of exporting all data to a chosen file. The archive arrives as a ".partial"
 * beside the chosen name and is moved there only when whole. So a hub error, a cut or missing
 * answer, a full disk or a read-only folder never leave an archive under the chosen name.
 * File-system failures come from two small tmpfs mounts in a private mount namespace.
 * finishExport, the last step, is also driven directly.
 */
#include "features/datacare/export_data.h"
#include "support/controller_rig.h"
#include "support/hub_data.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// Folders whose file system refuses the archive: a full one and a read-only one. They are
// mounted in a private mount namespace of this test process, made before any thread starts
// (needs root, as CI has); nothing outside the process sees them.
class RefusingFolders {
  public:
    RefusingFolders() {
        // mkdtemp replaces the X's in place and creates the folder.
        char base[] = "/tmp/oarly-refusing-XXXXXX";
        if (::mkdtemp(base) == nullptr) {
            unavailable_ = std::strerror(errno);
            return;
        }
        base_ = base;
        full_ = base_ / "full";
        readOnly_ = base_ / "read-only";
        fs::create_directories(full_);
        fs::create_directories(readOnly_);
        // unshare with CLONE_NEWNS fails once the process has other threads, hence construction at
        // static initialisation. Marking / recursively private keeps both tmpfs mounts from
        // propagating outside.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", full_.c_str(), "tmpfs", 0, "size=16k") != 0 ||
            ::mount("tmpfs", readOnly_.c_str(), "tmpfs", MS_RDONLY, "size=16k") != 0) {
            unavailable_ = std::string("no private mounts: ") + std::strerror(errno);
            return;
        }
        // Every block taken: the next write of any size fails.
        int fd = ::open((full_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        char block[4096] = {};
        // Writes 4096-byte blocks until the 16k tmpfs is full and write stops succeeding.
        while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
        }
        ::close(fd);
    }
    // Lazy unmount, then removal with an error_code, so the destructor never throws.
    ~RefusingFolders() {
        ::umount2(full_.c_str(), MNT_DETACH);
        ::umount2(readOnly_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // Empty when the folders are there.
    const std::string& unavailable() const { return unavailable_; }
    const fs::path& full() const { return full_; }
    const fs::path& readOnly() const { return readOnly_; }

  private:
    fs::path base_, full_, readOnly_;
    std::string unavailable_;
};
// Declared before environmentReady, so within this file the namespace is made before the rig
// environment is entered.
const RefusingFolders refusing;

const bool environmentReady = enterRigEnvironment();

// club.zip becomes club.zip.partial.
fs::path partialOf(const fs::path& chosen) {
    return fs::path(chosen.string() + ".partial");
}

bool isZip(const fs::path& file) {
    // A zip starts with the PK\x03\x04 local header signature; rfind at position 0 tests the
    // prefix.
    return readFile(file).rfind("PK\x03\x04", 0) == 0;
}

// Exports to `chosen` and waits until the result has been handled.
void exportTo(ControllerRig& rig, const fs::path& chosen) {
    // The queued path is what the rig's save panel answers. The second call, made while exporting,
    // must open no second panel.
    rig.desktop.savePanelAnswers.push_back(chosen);
    rig.app->exporter().exportAllData();
    ASSERT_TRUE(rig.app->exporter().exporting());
    rig.app->exporter().exportAllData(); // ignored while one runs
    ASSERT_EQ(rig.desktop.savePanels.size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return !rig.app->exporter().exporting(); }, 30))
        << readFile(rigLog());
}
} // namespace

TEST(Export, ReplacesTheChosenFileAndRemovesAStalePartial) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ScratchDir target;
    const fs::path chosen = target.path() / "club.zip";
    writeFile(chosen, "last month's export");
    writeFile(partialOf(chosen), "left over from a crash");

    const std::string before = exportName(std::chrono::system_clock::now());
    ASSERT_NO_FATAL_FAILURE(exportTo(rig, chosen));
    const std::string after = exportName(std::chrono::system_clock::now());
    const SavePanel& panel = rig.desktop.savePanels[0];
    // Names taken before and after the export tolerate the date changing during the call.
    EXPECT_TRUE(panel.suggestedName == before || panel.suggestedName == after)
        << panel.suggestedName;
    EXPECT_EQ(panel.allowedExtensions, std::vector<std::string>{"zip"});
    EXPECT_TRUE(panel.canCreateDirectories);

    // The old file is replaced by a real archive and the stale partial is gone; the reveal is only
    // logged.
    EXPECT_TRUE(isZip(chosen));
    EXPECT_FALSE(fs::exists(partialOf(chosen)));
    const std::string log = readFile(rigLog());
    EXPECT_EQ(rigLogCount("Z export: file\n"), 1) << log;
    EXPECT_LT(log.find("export saved\n"), log.find("test mode: not revealing the file\n"));
    EXPECT_EQ(rigLogCount("alert: "), 0);
    EXPECT_TRUE(rig.desktop.revealed.empty());
}

TEST(Export, FailuresNeverLeaveAnArchiveUnderTheChosenName) {
    struct Case {
        const char* name;
        const char* hooks;
        const char* reason; // empty: whatever the network layer says
        bool existing;
        const fs::path* folder = nullptr; // a refusing folder instead of a scratch one
    };
    // reason must appear verbatim in both the log and the alert. For the dropped answer it is read
    // back from the log, since the network layer supplies it. Only the 500 case has an existing
    // file, which must survive.
    const Case cases[] = {
        {"hub answers 500", R"({"endpoints": {"api/admin/export.zip": {"status": 500}}})",
         "the hub answered 500", true},
        // The transport's own words, not a guess at what went wrong.
        {"hub dies mid-download",
         R"({"endpoints": {"api/admin/export.zip": {"die_after_bytes": 100}}})",
         "Connection closed", false},
        {"hub never answers", R"({"endpoints": {"api/admin/export.zip": {"drop": true}}})", "",
         false},
        {"a full disk", "{}", "No space left on device", false, &refusing.full()},
        {"a folder that cannot be written", "{}", "Read-only file system", false,
         &refusing.readOnly()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder != nullptr && !refusing.unavailable().empty()) {
            // Only root can mount; CI runs as root, so there this is a failure.
            if (::geteuid() == 0) {
                ADD_FAILURE() << "cannot make the refusing folders: " << refusing.unavailable();
            }
            continue;
        }
        ControllerRig rig;
        writeHubHooks(rigDataDir(), c.hooks);
        rig.launch();
        ASSERT_TRUE(rig.waitReady());
        ScratchDir target;
        // The refusing folder's path is used directly, so its mount receives the partial file.
        const fs::path chosen = (c.folder != nullptr ? *c.folder : target.path()) / "club.zip";
        if (c.existing) {
            writeFile(chosen, "last month's export");
        }
        ASSERT_NO_FATAL_FAILURE(exportTo(rig, chosen));

        const std::string log = readFile(rigLog());
        std::string text = c.reason;
        if (text.empty()) {
            const std::string lead = "export failed: ";
            auto at = log.find(lead);
            ASSERT_NE(at, std::string::npos) << log;
            at += lead.size();
            text = log.substr(at, log.find('\n', at) - at);
            EXPECT_FALSE(text.empty());
        }
        EXPECT_EQ(rigLogCount("export failed: " + text + "\n"), 1) << log;
        EXPECT_EQ(rigLogCount("alert: Couldn't export the data: " + text + "\n"), 1);
        EXPECT_EQ(rigLogCount("export saved"), 0);
        // Whatever failed, no partial file is left behind.
        EXPECT_FALSE(fs::exists(partialOf(chosen)));
        if (c.existing) {
            EXPECT_EQ(readFile(chosen), "last month's export");
        } else {
            EXPECT_FALSE(fs::exists(chosen));
        }
    }
}

TEST(FinishExport, MovesOnlyAWholeArchiveIntoPlace) {
    ScratchDir folder;
    const fs::path chosen = folder.path() / "club.zip";
    const fs::path partial = partialOf(chosen);
    // Only status or error is set on a response; the boolean passed beside it says whether the
    // download completed.
    HttpResponse ok;
    ok.status = 200;

    writeFile(partial, "PK archive");
    // A complete 200 download renames the partial onto the chosen name and returns no reason.
    EXPECT_EQ(finishExport(ok, true, chosen), std::nullopt);
    EXPECT_EQ(readFile(chosen), "PK archive");
    EXPECT_FALSE(fs::exists(partial));

    // A folder under the chosen name cannot be replaced: the reason comes back and the
    // partial file goes.
    const fs::path taken = folder.path() / "taken.zip";
    fs::create_directories(taken / "inside");
    writeFile(partialOf(taken), "PK archive");
    auto failure = finishExport(ok, true, taken);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
    EXPECT_FALSE(fs::exists(partialOf(taken)));
    EXPECT_TRUE(fs::is_directory(taken / "inside"));

    // An incomplete download gives the fixed reason, keeps the previous archive and removes the
    // partial.
    writeFile(partial, "PK half");
    EXPECT_EQ(finishExport(ok, false, chosen), "the download did not finish");
    EXPECT_EQ(readFile(chosen), "PK archive");
    EXPECT_FALSE(fs::exists(partial));

    HttpResponse none;
    none.error = "Connection refused";
    // The transport error is returned as it stands; with neither status nor error, a fixed text
    // comes back.
    EXPECT_EQ(finishExport(none, false, chosen), "Connection refused");
    EXPECT_EQ(finishExport(HttpResponse{}, false, chosen), "the hub answered nothing");
}
