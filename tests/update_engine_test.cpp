/*
 * Tests the update engine end to end against a local feed served by Python's http.server from a
 * per-suite folder. Each test builds a fake 1.0 bundle in a scratch folder, points Paths at it,
 * and publishes a release: a bundle, its archive and an appcast, signed with a suite-wide
 * libsodium key. It then starts UpdateEngineImpl with a Recorder delegate and a ScriptedUpdateUI.
 * Tests trigger checks, wait on the Recorder's cycle count, and compare recorded calls, shown UI
 * lines and treeListing snapshots. Each bundle's launcher script writes a marker file, which is
 * how a relaunch and its version are detected.
 */
#include "core/paths.h"
#include "features/updates/install_failure.h"
#include "features/updates/scripted_update_ui.h"
#include "features/updates/update_engine_impl.h"
#include "features/updates/update_verify.h"
#include "platform/child_process.h"
#include "platform/plist_file.h"
#include "support/private_mounts.h"
#include "support/scratch_home.h"
#include "support/update_files.h"

#include <QProcess>
#include <csignal>
#include <fstream>
#include <iostream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

using namespace testsupport;
using nlohmann::json;
using Choice = UpdateUI::Choice;
using Lines = std::vector<std::string>;

namespace {
// A function-local static, so the folder is made on first use, which is homeSet's initializer
// below, and lasts for the whole process.
ScratchDir& scratchHome() {
    static ScratchDir home("oarly-updhome");
    return home;
}
// HOME is read once per process (the cache folder lives under it): set it before anything.
const bool homeSet = setenv("HOME", scratchHome().path().c_str(), 1) == 0;
// Read-only and full file systems for failed installs, mounted where only this test sees them.
const bool privateMounts = enterPrivateMounts();

// Ed25519 key pair for signing archives; the public half is kept in base64, the form written into
// a bundle's OarlyPublicEDKey.
struct KeyPair {
    std::vector<unsigned char> secret = std::vector<unsigned char>(crypto_sign_SECRETKEYBYTES);
    std::string publicBase64;
};

// sodium_init returns 0, or 1 if already initialised, and -1 on failure, hence the check for at
// least 0.
KeyPair makeKeyPair() {
    EXPECT_GE(sodium_init(), 0);
    KeyPair key;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, key.secret.data());
    key.publicBase64 = encodeBase64(pk, sizeof pk);
    return key;
}

// Detached signature over the file's bytes as they are at this moment, base64-encoded like the
// feed's oarly:edSignature; changing the file afterwards makes it mismatch.
std::string signFile(const fs::path& file, const KeyPair& key) {
    const std::string data = readFile(file);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), key.secret.data());
    return encodeBase64(sig, sizeof sig);
}

// A bundle whose launcher writes "<its path> <version>" to the marker file.
void makeBundle(const fs::path& app, const json& info, const fs::path& marker,
                const std::string& ownFile) {
    // Empty when the Info dictionary has no version, which leaves the launcher and version.txt
    // with an empty version.
    const std::string version = info.value("CFBundleShortVersionString", "");
    writeFile(app / "Contents/Info.plist", *PlistFile::toXml(info));
    const fs::path launcher = app / "Contents/MacOS/oarly";
    // Written aside and renamed, so the marker is never seen half-written.
    const std::string m = "'" + marker.string() + "'";
    // $0 is the path the launcher was started by, so the marker tells which bundle ran and at
    // which version, e.g. ".../Applications/oarly.app/Contents/MacOS/oarly 1.1".
    writeFile(launcher, "#!/bin/sh\nprintf '%s %s' \"$0\" '" + version + "' > " + m +
                            ".tmp && mv " + m + ".tmp " + m + "\n");
    // Mode 0755, so the script can be executed as the relaunched app.
    fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    writeFile(app / "Contents/Resources/version.txt", version);
    // The installed bundle gets old-only.txt and releases get new-only.txt, so tests can see
    // whether an install replaced the tree rather than merging into it.
    writeFile(app / "Contents/Resources" / ownFile, "only in " + version);
    // Adds a nested script with owner-only permissions (0700), so trees being compared also hold a
    // deeper path and a non-default mode.
    const fs::path python = app / "Contents/Resources/python/bin/python3.12";
    writeFile(python, "#!/bin/sh\n");
    fs::permissions(python, fs::perms::owner_all);
}

// Every entry below root with its permissions and its contents or link target.
std::string treeListing(const fs::path& root) {
    std::vector<std::string> lines;
    // symlink_status describes links themselves rather than their targets, so a link is listed
    // with its target and not read through.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto st = e.symlink_status();
        std::string line = e.path().lexically_relative(root).string() + " " +
                           std::to_string(static_cast<int>(st.permissions())) + " ";
        if (fs::is_symlink(st)) {
            line += "-> " + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(st)) {
            line += readFile(e.path());
        } else {
            line += "dir";
        }
        lines.push_back(line);
    }
    // Sorted so the result does not depend on directory iteration order; equal trees give equal
    // strings.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines) {
        all += l + "\n";
    }
    return all;
}

// Delegate that logs each callback as a line in calls, in order, and counts ended cycles in
// finished for awaitCycles. An install block handed over by either install callback is kept in
// installNow; tests check whether it is set and call it.
struct Recorder : UpdateEngineDelegate {
    // When empty the engine uses the bundle's own OarlyFeedURL, as the last test relies on.
    std::optional<std::string> feed;
    bool handleScheduled = false;
    std::function<void()> onWillHandleShowing;
    Lines calls;
    std::vector<UpdateError> aborts;
    std::function<void()> installNow;
    int finished = 0;

    std::optional<std::string> feedURLString() override { return feed; }
    // Returning true and keeping the block leaves the install to the test: in the tests below the
    // bundle only changes when installNow runs or on installPendingOnQuit.
    bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> block) override {
        calls.push_back("willInstallUpdateOnQuit " + item.displayVersion);
        installNow = std::move(block);
        return true;
    }
    bool shouldPostponeRelaunch(const UpdateItem& item, std::function<void()> block) override {
        calls.push_back("shouldPostponeRelaunch " + item.displayVersion);
        installNow = std::move(block);
        return true;
    }
    void didAbort(const UpdateError& e) override {
        aborts.push_back(e);
        calls.push_back("didAbort " + e.domain + " " + std::to_string(e.code) + " " +
                        e.description);
    }
    void didFinishUpdateCycle(const std::optional<UpdateError>& e) override {
        ++finished;
        // The error code is appended when the cycle ended in an error, e.g. "didFinishUpdateCycle
        // 1001".
        calls.push_back(e ? "didFinishUpdateCycle " + std::to_string(e->code)
                          : "didFinishUpdateCycle");
    }
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    // Returns handleScheduled, false by default, which the scheduled-find test expects to see
    // reported as "willHandleShowingUpdate false".
    bool shouldHandleShowingScheduledUpdate(const UpdateItem& item, bool) override {
        calls.push_back("shouldHandleShowingScheduledUpdate " + item.displayVersion);
        return handleScheduled;
    }
    void willHandleShowingUpdate(bool handle, const UpdateItem& item, bool installing) override {
        calls.push_back(std::string("willHandleShowingUpdate ") + (handle ? "true " : "false ") +
                        item.displayVersion + (installing ? " true" : " false"));
        // Lets a test react from inside the callback, as the scheduled-find test does by starting
        // a user check there.
        if (onWillHandleShowing) {
            onWillHandleShowing();
        }
    }
    void didGiveUserAttention(const UpdateItem& item) override {
        calls.push_back("didGiveUserAttention " + item.displayVersion);
    }
    void willFinishUpdateSession() override { calls.push_back("willFinishUpdateSession"); }
};

// What a release is made of; each field can be spoiled by a test.
struct Release {
    std::string identifier = "com.oarly.app";
    std::string bundleVersion = "1.1";  // in the archive's Info.plist
    std::string feedVersion = "1.1";    // offered by the feed
    // Listed after feedVersion in the appcast, so choosing the newest can't depend on item order.
    std::string olderVersion = "1.0.5"; // also in the feed, never the one chosen
    json extraEntries = json::array();
    const KeyPair* signer = nullptr; // the installed bundle's key when null
    bool tamper = false;
    // Added to the length the feed advertises; the archive itself keeps its real size.
    int64_t lengthDelta = 0;
};

class UpdateEngineTest : public testing::Test {
  protected:
    // Port 0 lets the system pick a free port; -u keeps Python's output unbuffered so the "Serving
    // HTTP ... port N" line reaches the pipe. Reading stops at " port " or when 10000 ms pass
    // without output, leaving port_ at 0, which SetUp asserts against.
    static void SetUpTestSuite() {
        key_ = new KeyPair(makeKeyPair());
        serverRoot_ = new ScratchDir("oarly-updfeed");
        server_ = new QProcess();
        server_->setStandardErrorFile(QProcess::nullDevice());
        server_->start("/usr/bin/python3",
                       {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                        QString::fromStdString(serverRoot_->path().string())});
        QByteArray out;
        while (!out.contains(" port ") && server_->waitForReadyRead(10000)) {
            out += server_->readAllStandardOutput();
        }
        // "Serving HTTP on 127.0.0.1 port 41235 (http://127.0.0.1:41235/) ..."
        const QList<QByteArray> words = out.split(' ');
        for (qsizetype i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "port") {
                port_ = words[i + 1].toInt();
            }
        }
    }
    static void TearDownTestSuite() {
        server_->terminate();
        server_->waitForFinished(10000);
        delete server_;
        delete serverRoot_;
        delete key_;
    }

    // Every test starts from a freshly built 1.0 bundle, and overrideBundleRoot makes the engine
    // treat it as the running app's bundle.
    void SetUp() override {
        ASSERT_TRUE(homeSet);
        ASSERT_GT(port_, 0) << "the feed server did not start";
        installed_ = scratch_.path() / "Applications/oarly.app";
        installBundle(key_->publicBase64);
        Paths::overrideBundleRoot(installed_);
    }
    // Cleared so nothing later points at this test's scratch folder, which is removed with
    // scratch_.
    void TearDown() override { Paths::overrideBundleRoot(std::nullopt); }

    // extra is merged over the defaults, replacing matching keys; an empty publicKey gives a
    // bundle that has the key entry but no key. before_ is the snapshot that untouched bundles are
    // compared to.
    void installBundle(const std::string& publicKey, const json& extra = json::object()) {
        fs::remove_all(installed_);
        json info = {{"CFBundleIdentifier", "com.oarly.app"},
                     {"CFBundleShortVersionString", "1.0"},
                     {"CFBundleExecutable", "oarly"},
                     {"OarlyPublicEDKey", publicKey}};
        info.update(extra);
        makeBundle(installed_, info, marker(), "old-only.txt");
        before_ = treeListing(installed_);
    }

    // Shared by the installed bundle and every published one, so a relaunch of either version
    // writes the same file.
    fs::path marker() const { return scratch_.path() / "launched"; }

    // Builds, signs and publishes a release in its own folder; returns the feed's address
    // (http on 127.0.0.1, or file: when asked).
    std::string publish(const Release& r, bool fileURL = false) {
        // Static, so the count carries over tests and every release gets its own folder under the
        // shared server root, never overwriting an earlier one.
        static int serial = 0;
        const std::string folder = "release-" + std::to_string(++serial);
        const fs::path www = serverRoot_->path() / folder;
        const fs::path tree = scratch_.path() / "build" / folder / "oarly.app";
        makeBundle(tree,
                   {{"CFBundleIdentifier", r.identifier},
                    {"CFBundleShortVersionString", r.bundleVersion},
                    {"CFBundleExecutable", "oarly"},
                    {"OarlyPublicEDKey", key_->publicBase64}},
                   marker(), "new-only.txt");
        const fs::path archive = www / "oarly-update.tar.gz";
        fs::create_directories(www);
        // extraEntries are added as raw archive entries, which lets a test add names no real tree
        // could have, such as one containing "..".
        makeArchive(
            archive,
            {{"tree", tree.string()}, {"arcname", "oarly.app"}, {"entries", r.extraEntries}});
        // Signed before any tampering and before the length adjustment, so each spoil breaks
        // exactly one check.
        const std::string signature = signFile(archive, r.signer ? *r.signer : *key_);
        const auto length = static_cast<int64_t>(fs::file_size(archive)) + r.lengthDelta;
        if (r.tamper) {
            std::string bytes = readFile(archive);
            // XOR with 0x20 flips one bit of the middle byte in place; the size, and so the
            // advertised length, stays right while the signature no longer matches.
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
            writeFile(archive, bytes);
        }
        // The enclosure URL is relative, so it resolves to the archive in the same release folder
        // for both http and file: feeds.
        auto item = [&](const std::string& version, const std::string& notes) {
            return "<item><title>oarly " + version + "</title><oarly:version>" + version +
                   "</oarly:version><description>" + notes +
                   "</description><enclosure url=\"oarly-update.tar.gz\" length=\"" +
                   std::to_string(length) + "\" type=\"application/gzip\" oarly:edSignature=\"" +
                   signature + "\"/></item>\n";
        };
        // Three items in the order 0.9, the chosen version, then the older one, so the newest is
        // in the middle of the list.
        writeFile(www / "appcast.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<rss version=\"2.0\" xmlns:oarly=\"urn:oarly:update:1\"><channel>\n" +
                      item("0.9", "Old.") + item(r.feedVersion, "Faster rowing.") +
                      item(r.olderVersion, "Not the newest.") + "</channel></rss>\n");
        return fileURL
                   ? "file://" + (www / "appcast.xml").string()
                   : "http://127.0.0.1:" + std::to_string(port_) + "/" + folder + "/appcast.xml";
    }

    // Automatic downloads are on so that a background check that finds an update also downloads
    // and stages it; start must succeed or the test fails with its error.
    std::unique_ptr<UpdateEngineImpl> startEngine(Recorder& d, UpdateEngineImpl::Options o = {}) {
        auto engine = std::make_unique<UpdateEngineImpl>(d, ui_, std::move(o));
        engine->setAutomaticChecks(false); // no timers: each test asks for its checks
        engine->setAutomaticDownloads(true);
        std::string error;
        EXPECT_TRUE(engine->start(&error)) << error;
        return engine;
    }

    // finished is cumulative over the Recorder's life, so a second check waits for 2. A fatal
    // assertion here only ends this helper, not the calling test.
    static void awaitCycles(const Recorder& d, int count) {
        ASSERT_TRUE(pumpUntil([&] { return d.finished >= count; }, 60)) << "no cycle end";
    }

    // Shared by every test in the suite: made in SetUpTestSuite and freed in TearDownTestSuite.
    static KeyPair* key_;
    static ScratchDir* serverRoot_;
    static QProcess* server_;
    static int port_;

    // A new scratch folder per test; the installed bundle, build trees and marker live here.
    ScratchDir scratch_{"oarly-updtest"};
    // Answers its prompts from answers, in order, and logs what it displays as lines in shown.
    ScriptedUpdateUI ui_;
    fs::path installed_;
    std::string before_;
};
KeyPair* UpdateEngineTest::key_ = nullptr;
ScratchDir* UpdateEngineTest::serverRoot_ = nullptr;
QProcess* UpdateEngineTest::server_ = nullptr;
int UpdateEngineTest::port_ = 0;

// The abort a check reports when nothing newer than the installed version is offered.
const std::string noUpdateAbort = "didAbort com.oarly.update 1001 You're up to date.";

TEST_F(UpdateEngineTest, NoNewerItemAbortsWithNoUpdateThenFinishes) {
    Recorder d;
    Release r;
    // The feed's newest item equals the installed 1.0 and the others are below it, so no item
    // qualifies.
    r.feedVersion = "1.0";
    r.olderVersion = "0.9.5";
    d.feed = publish(r);
    auto engine = startEngine(d);

    engine->checkForUpdatesInBackground();
    awaitCycles(d, 1);
    EXPECT_EQ(d.calls, (Lines{noUpdateAbort, "didFinishUpdateCycle 1001"}));
    // A background check with nothing new shows no UI; the user check below reports "up to date"
    // instead.
    EXPECT_TRUE(ui_.shown.empty());

    d.calls.clear();
    engine->checkForUpdates();
    awaitCycles(d, 2);
    EXPECT_EQ(d.calls, (Lines{noUpdateAbort, "didFinishUpdateCycle 1001"}));
    EXPECT_EQ(ui_.shown, (Lines{"up to date 1.0"}));
    // Nothing was downloaded, so the cache folder was never created.
    EXPECT_FALSE(fs::exists(UpdateEngineImpl::cacheFolder()));
}

TEST_F(UpdateEngineTest, NewerSignedUpdateIsStagedThenInstallNowSwapsAndRelaunches) {
    Recorder d;
    d.feed = publish(Release{});
    // Stands in for this launcher process: the relaunch helper waits for it to end.
    auto launcher = ChildProcess::launch({"/bin/sleep", {"600"}, {}, {}, -1, -1});
    std::unique_ptr<UpdateEngineImpl> engine;
    bool terminated = false;
    UpdateEngineImpl::Options options;
    options.relaunchAfterPid = launcher->pid();
    options.terminateApp = [&] {
        // The launcher's quit: the hub stops, the update goes in, the process ends.
        terminated = true;
        engine->installPendingOnQuit();
        launcher->signal(SIGKILL);
    };
    engine = startEngine(d, options);

    engine->checkForUpdatesInBackground();
    awaitCycles(d, 1);
    // With automatic downloads the update is staged and held for the quit; the bundle stays at 1.0
    // until then.
    ASSERT_EQ(d.calls, (Lines{"willInstallUpdateOnQuit 1.1", "didFinishUpdateCycle"}));
    EXPECT_EQ(treeListing(installed_), before_) << "installed before the quit";
    EXPECT_FALSE(terminated);

    // The held block quits at once: terminateApp has already run by the next line.
    d.installNow();
    EXPECT_TRUE(terminated);
    EXPECT_EQ(readFile(installed_ / "Contents/Resources/version.txt"), "1.1");
    EXPECT_TRUE(fs::exists(installed_ / "Contents/Resources/new-only.txt"));
    // The replaced 1.0 bundle leaves no copy under Applications or under HOME.
    EXPECT_TRUE(filesNamed(scratch_.path() / "Applications", "old-only.txt").empty());
    EXPECT_TRUE(filesNamed(scratchHome().path(), "old-only.txt").empty());
    // After a successful install the staged download is cleared from the cache.
    EXPECT_TRUE(fs::is_empty(UpdateEngineImpl::cacheFolder()));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(marker()); }, 30)) << "no relaunch";
    // The relaunched app is the installed path, now at 1.1.
    EXPECT_EQ(readFile(marker()), (installed_ / "Contents/MacOS/oarly").string() + " 1.1");
    EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(UpdateEngineTest, QuitInstallsAStagedUpdateFromAFileFeed) {
    Recorder d;
    // A file: feed, which test feeds may use.
    d.feed = publish(Release{}, true);
    auto engine = startEngine(d);
    engine->checkForUpdatesInBackground();
    awaitCycles(d, 1);
    ASSERT_EQ(d.calls, (Lines{"willInstallUpdateOnQuit 1.1", "didFinishUpdateCycle"}));

    engine->installPendingOnQuit();
    EXPECT_EQ(readFile(installed_ / "Contents/Resources/version.txt"), "1.1");
    EXPECT_FALSE(fs::exists(installed_ / "Contents/Resources/old-only.txt"));
    // A second quit finds nothing staged and leaves the 1.1 bundle as it is.
    engine->installPendingOnQuit(); // nothing left to install
    EXPECT_EQ(readFile(installed_ / "Contents/Resources/version.txt"), "1.1");
}

// Each case spoils one part of an otherwise valid release and expects one abort with the matching
// code, nothing held for install and an unchanged bundle.
TEST_F(UpdateEngineTest, RefusedUpdatesEndInAnErrorAndLeaveTheBundleAsItWas) {
    const KeyPair otherKey = makeKeyPair();
    struct Case {
        const char* name;
        std::function<void(Release&)> spoil;
        UpdateErrorCode code;
        // Builds the installed bundle with an empty public key instead of spoiling the release.
        bool installedWithoutKey = false;
    };
    const Case cases[] = {
        {"tampered archive", [](Release& r) { r.tamper = true; }, UpdateErrorCode::badSignature},
        {"signed with another key", [&](Release& r) { r.signer = &otherKey; },
         UpdateErrorCode::badSignature},
        {"feed length too long", [](Release& r) { r.lengthDelta = 1; },
         UpdateErrorCode::wrongLength},
        {"feed length too short", [](Release& r) { r.lengthDelta = -1; },
         UpdateErrorCode::wrongLength},
        {"other identifier", [](Release& r) { r.identifier = "com.example.other"; },
         UpdateErrorCode::badBundle},
        {"other version", [](Release& r) { r.bundleVersion = "1.2"; }, UpdateErrorCode::badBundle},
        {"entry with ..",
         [](Release& r) {
             // An entry whose name climbs two levels above the bundle folder.
             r.extraEntries.push_back({{"name", "oarly.app/../../escaped.txt"}, {"data", "x"}});
         },
         UpdateErrorCode::unpack},
        {"this copy has no key", [](Release&) {}, UpdateErrorCode::noKey, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt per case, so before_ matches this case's bundle and a failure in one case can't
        // carry over.
        installBundle(c.installedWithoutKey ? "" : key_->publicBase64);
        Release r;
        c.spoil(r);
        Recorder d;
        d.feed = publish(r);
        auto engine = startEngine(d);

        engine->checkForUpdatesInBackground();
        awaitCycles(d, 1);
        const int code = static_cast<int>(c.code);
        // The last call ends the cycle with the spoil's error code.
        EXPECT_EQ(d.calls.back(), "didFinishUpdateCycle " + std::to_string(code));
        EXPECT_EQ(d.aborts.size(), 1u) << d.calls.front();
        if (!d.aborts.empty()) {
            EXPECT_EQ(d.aborts[0].code, code) << d.calls.front();
            if (c.installedWithoutKey) {
                EXPECT_EQ(d.aborts[0].description,
                          "This copy of oarly has no update key; it can't install updates.");
            } else {
                // Every other refusal carries a failure reason; the no-key case is checked by its
                // description instead.
                EXPECT_TRUE(d.aborts[0].failureReason.has_value());
            }
        }
        // installNow stays empty: the update was never offered for installation.
        EXPECT_FALSE(d.installNow);

        // A quit after a refusal has nothing to install and must leave the tree exactly as it was.
        engine->installPendingOnQuit();
        EXPECT_EQ(treeListing(installed_), before_);
        // Neither the escaping entry nor any part of the new bundle ends up anywhere under HOME.
        EXPECT_TRUE(filesNamed(scratchHome().path(), "escaped.txt").empty());
        EXPECT_TRUE(filesNamed(scratchHome().path(), "new-only.txt").empty());
    }
}

// Each way an install can fail once the coach asked for it. The installed bundle stays as it
// was and, as the coach asked for a restart, is started again; the failure is kept for the next
// launch. What shows before quitting (a folder that can't be written) stops the quit instead and
// is said at once; a plain quit then keeps the failure too.
TEST_F(UpdateEngineTest, FailedInstallsKeepTheInstalledBundleAndAreToldOnce) {
    // The folder holding the installed bundle, where the mount cases put a read-only or small file
    // system.
    const fs::path applications = installed_.parent_path();
    struct Case {
        const char* name;
        bool needsMounts;
        // Runs before the release is published and staged.
        std::function<void()> prepare; // before the update is staged
        // Runs during the quit, before the install is tried.
        std::function<void()> duringQuit;
        // Passed as Options::swap; the stock swapBundle is used unless a case needs a swap that
        // fails.
        std::function<std::optional<std::string>(const fs::path&, const fs::path&)> swap;
        // True when the failure is found when the install is asked for, before any quit.
        bool refusedBeforeQuit;
        std::string reason;
    };
    const std::function<void()> nothing = [] {};
    const Case cases[] = {
        {"read-only location", true, [&] { ASSERT_TRUE(bindReadOnly(applications)); }, nothing,
         swapBundle, true, "Can't write in " + applications.string() + ": Read-only file system"},
        {"copy across file systems fails", true,
         [&] {
             // The installed bundle on a small file system that its update can't fit in.
             ASSERT_TRUE(mountTmpfs(applications, "size=256k"));
             // The fresh mount hides the bundle built by SetUp, so it is rebuilt on the 256k file
             // system, which then has its remaining space filled.
             installBundle(key_->publicBase64);
             std::ofstream filler(applications / "filler", std::ios::binary);
             const std::string block(4096, 'x');
             // Writes 4096-byte blocks until a write fails, i.e. until the file system is full.
             while (filler.write(block.data(), block.size())) {
             }
         },
         nothing, swapBundle, false, "Can't copy the update next to " + installed_.string()},
        {"swap fails", false, nothing, nothing,
         [](const fs::path&, const fs::path&) {
             // Always fails, so the error comes from the swap step itself.
             return std::optional<std::string>("Can't swap: Invalid argument");
         },
         false, "Can't swap: Invalid argument"},
        {"installed copy replaced by the same version meanwhile", false, nothing,
         [&] {
             const fs::path plist = installed_ / "Contents/Info.plist";
             auto info = PlistFile::read(plist);
             (*info)["CFBundleShortVersionString"] = "1.1";
             writeFile(plist, *PlistFile::toXml(*info));
         },
         swapBundle, false, "The update's version 1.1 is not above the installed 1.1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These cases need the private mounts, which enterPrivateMounts could not set up; the
        // message says root.
        if (c.needsMounts && !privateMounts) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        installBundle(key_->publicBase64);
        // Removed so that only a restart in this case can make the marker appear.
        fs::remove(marker());
        c.prepare();
        Recorder d;
        d.feed = publish(Release{});
        auto launcher = ChildProcess::launch({"/bin/sleep", {"600"}, {}, {}, -1, -1});
        std::unique_ptr<UpdateEngineImpl> engine;
        bool terminated = false;
        std::string expected;
        UpdateEngineImpl::Options options;
        options.relaunchAfterPid = launcher->pid();
        options.swap = c.swap;
        options.terminateApp = [&] {
            terminated = true;
            c.duringQuit();
            // Taken again after duringQuit, since its change to the installed bundle is expected
            // to stay.
            expected = treeListing(installed_);
            engine->installPendingOnQuit();
            launcher->signal(SIGKILL);
        };
        engine = startEngine(d, options);
        engine->checkForUpdatesInBackground();
        awaitCycles(d, 1);
        ASSERT_TRUE(d.installNow) << d.calls.front();
        // Cleared so only what installNow causes is compared.
        ui_.shown.clear();
        expected = treeListing(installed_);

        d.installNow();
        const std::string message = "The update to 1.1 couldn't be installed: ";
        // Only a failure found before the quit keeps the app from quitting.
        EXPECT_EQ(terminated, !c.refusedBeforeQuit);
        if (c.refusedBeforeQuit) {
            // The error is shown at once as the fixed prefix followed by the case's reason.
            EXPECT_EQ(ui_.shown, (Lines{"error " + message + c.reason}));
            engine->installPendingOnQuit(); // the coach quits anyway
            EXPECT_EQ(treeListing(installed_), expected);
            launcher->signal(SIGKILL);
            // Gives a relaunch time to happen; the marker must still be missing.
            pumpFor(1);
            EXPECT_FALSE(fs::exists(marker())) << "a plain quit restarted oarly";
        } else {
            EXPECT_TRUE(ui_.shown.empty());
            EXPECT_EQ(treeListing(installed_), expected);
            ASSERT_TRUE(pumpUntil([&] { return fs::exists(marker()); }, 30)) << "no restart";
            // The restarted app is the installed bundle still at 1.0.
            EXPECT_EQ(readFile(marker()), (installed_ / "Contents/MacOS/oarly").string() + " 1.0");
        }
        // The launcher log lives under HOME, so it is the scratch home set at start.
        const std::string log = readFile(scratchHome().path() / "Library/Logs/oarly/launcher.log");
        EXPECT_NE(log.find("updater: install failed: " + c.reason), std::string::npos) << log;
        const auto told = InstallFailure::take();
        ASSERT_TRUE(told.has_value());
        // rfind with position 0 is a prefix test: the kept failure starts with the message and
        // reason.
        EXPECT_EQ(told->rfind(message + c.reason, 0), 0u) << *told;
        // Taking the failure clears it, so the next launch would report it once only.
        EXPECT_EQ(InstallFailure::take(), std::nullopt) << "told twice";
        // The engine is dropped before the mount is removed.
        engine.reset();
        unmount(applications);
    }
}

TEST_F(UpdateEngineTest, UserCheckShowsTheUpdateAndInstallsOnlyWhenAsked) {
    Recorder d;
    d.feed = publish(Release{});
    // Consumed in order: the first offer is put off, the second accepted.
    ui_.answers = {Choice::later, Choice::install};
    auto engine = startEngine(d);

    engine->checkForUpdates();
    // A second check can't start while one is running.
    EXPECT_FALSE(engine->canCheckForUpdates()); // one check at a time
    awaitCycles(d, 1);
    const std::string offer = "available 1.1 (have 1.0): Faster rowing.";
    EXPECT_EQ(ui_.shown, (Lines{offer}));
    EXPECT_EQ(d.calls, (Lines{"didGiveUserAttention 1.1", "willFinishUpdateSession",
                              "didFinishUpdateCycle"}));
    // After Later nothing is downloaded.
    EXPECT_FALSE(fs::exists(UpdateEngineImpl::cacheFolder())) << "downloaded after Later";

    d.calls.clear();
    ui_.shown.clear();
    engine->checkForUpdates();
    awaitCycles(d, 2);
    EXPECT_EQ(ui_.shown, (Lines{offer, "progress 1.1"}));
    // Install was chosen, but the relaunch is postponed and held in installNow, leaving the bundle
    // at 1.0.
    EXPECT_EQ(d.calls, (Lines{"didGiveUserAttention 1.1", "shouldPostponeRelaunch 1.1",
                              "willFinishUpdateSession", "didFinishUpdateCycle"}));
    EXPECT_TRUE(d.installNow);
    EXPECT_EQ(treeListing(installed_), before_) << "the restart was postponed";

    // The held update goes in on quit.
    engine->installPendingOnQuit();
    EXPECT_EQ(readFile(installed_ / "Contents/Resources/version.txt"), "1.1");
}

TEST_F(UpdateEngineTest, ScheduledFindWithoutDownloadsIsLeftToTheDelegate) {
    Recorder d;
    d.feed = publish(Release{});
    ui_.answers = {Choice::later};
    auto engine = startEngine(d);
    // Without automatic downloads a scheduled find is not staged, and the delegate is asked
    // whether it shows the update itself.
    engine->setAutomaticDownloads(false);
    // The delegate asks for the user's check at once, from inside the callback.
    d.onWillHandleShowing = [&] { engine->checkForUpdates(); };

    engine->checkForUpdatesInBackground();
    awaitCycles(d, 2);
    // The delegate declines, and the user check it starts from the callback runs only after the
    // first cycle has ended.
    EXPECT_EQ(d.calls, (Lines{"shouldHandleShowingScheduledUpdate 1.1",
                              "willHandleShowingUpdate false 1.1 false", "didFinishUpdateCycle",
                              "didGiveUserAttention 1.1", "willFinishUpdateSession",
                              "didFinishUpdateCycle"}));
    EXPECT_EQ(ui_.shown, (Lines{"available 1.1 (have 1.0): Faster rowing."}));
    // Only Later was answered, so nothing was downloaded.
    EXPECT_FALSE(fs::exists(UpdateEngineImpl::cacheFolder()));
}

TEST_F(UpdateEngineTest, FeedProblemsEndInErrorsWithTheirReasons) {
    const fs::path garbage = scratch_.path() / "garbage.xml";
    writeFile(garbage, "<html>not a feed</html>");
    const fs::path foreign = scratch_.path() / "foreign.xml";
    // A valid item whose archive is on a plain http host that is not loopback, which a test feed
    // may not use for archives.
    writeFile(foreign, "<rss xmlns:oarly='urn:oarly:update:1'><channel><item>"
                       "<oarly:version>2.0</oarly:version><enclosure "
                       "url='http://updates.oarly.example/a.tar.gz' length='1' "
                       "oarly:edSignature='c2ln'/></item></channel></rss>");
    struct Case {
        std::string feed;
        UpdateErrorCode code;
        bool underlying;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(port_) + "/missing.xml",
         UpdateErrorCode::feedDownload, true},
        {"file://" + garbage.string(), UpdateErrorCode::feedUnreadable, false},
        {"file://" + foreign.string(), UpdateErrorCode::archiveRefused, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        Recorder d;
        d.feed = c.feed;
        ui_.shown.clear();
        auto engine = startEngine(d);
        engine->checkForUpdates();
        awaitCycles(d, 1);
        ASSERT_EQ(d.aborts.size(), 1u);
        const UpdateError& e = d.aborts[0];
        EXPECT_EQ(e.code, static_cast<int>(c.code));
        EXPECT_EQ(e.underlying.has_value(), c.underlying);
        EXPECT_EQ(e.failureReason.has_value(), !c.underlying);
        ASSERT_EQ(ui_.shown.size(), 1u);
        // The shown error starts with the abort's description.
        EXPECT_EQ(ui_.shown[0].rfind("error " + e.description, 0), 0u) << ui_.shown[0];
    }
}

TEST_F(UpdateEngineTest, TheBundlesOwnFeedMustBeHttps) {
    // feed is left empty, so the engine reads OarlyFeedURL from the bundle.
    Recorder d; // no test feed: the bundle's own
    struct Case {
        json info;
        bool starts;
    };
    // Only an https address is accepted for the bundle's feed; http, file:, an empty value or no
    // entry make start fail with an error.
    const Case cases[] = {
        {{{"OarlyFeedURL", "https://updates.oarly.example/appcast.xml"}}, true},
        {{{"OarlyFeedURL", "http://updates.oarly.example/appcast.xml"}}, false},
        {{{"OarlyFeedURL", "file:///tmp/appcast.xml"}}, false},
        {{{"OarlyFeedURL", ""}}, false},
        {json::object(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.dump());
        installBundle(key_->publicBase64, c.info);
        // Options are left at their defaults; only start and the feed address are checked.
        UpdateEngineImpl engine(d, ui_, {});
        std::string error;
        EXPECT_EQ(engine.start(&error), c.starts) << error;
        EXPECT_EQ(engine.canCheckForUpdates(), c.starts);
        if (c.starts) {
            EXPECT_EQ(engine.feedURL(), "https://updates.oarly.example/appcast.xml");
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}
} // namespace
