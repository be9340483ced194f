// The whole launcher against an update feed served on 127.0.0.1. Every case works on a scratch
// copy of the built bundle that trusts a key made here; the built bundle is never touched.
#include "core/paths.h"
#include "features/updates/update_verify.h"
#include "platform/plist_file.h"
#include "support/controller_rig.h"
#include "support/launcher_run.h"
#include "support/scratch_home.h"
#include "support/update_files.h"

#include <QProcess>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/wait.h>

using namespace testsupport;
using nlohmann::json;

namespace {
// The in-process cases read HOME and test mode once per process: set them before anything.
const bool environmentReady = enterRigEnvironment();

struct KeyPair {
    std::vector<unsigned char> secret = std::vector<unsigned char>(crypto_sign_SECRETKEYBYTES);
    std::string publicBase64;
};

KeyPair makeKeyPair() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium did not start");
    }
    KeyPair key;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, key.secret.data());
    key.publicBase64 = encodeBase64(pk, sizeof pk);
    return key;
}

// The key the scratch bundles trust.
const KeyPair& releaseKey() {
    static const KeyPair key = makeKeyPair();
    return key;
}

std::string signBytes(const std::string& bytes, const KeyPair& key) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), key.secret.data());
    return encodeBase64(sig, sizeof sig);
}

std::string contentHash(const std::string& bytes) {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    char hex[2 * sizeof hash + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

// Every entry below root: its kind, permissions, and contents hash or link target.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
    Snapshot s;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto st = e.symlink_status();
        std::string what = std::to_string(static_cast<int>(st.permissions())) + " ";
        if (fs::is_symlink(st)) {
            what += "link " + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(st)) {
            what += "file " + contentHash(readFile(e.path()));
        } else if (fs::is_directory(st)) {
            what += "dir";
        } else {
            what += "other";
        }
        s[e.path().lexically_relative(root).string()] = what;
    }
    return s;
}

// The first few entries that differ, one a line; empty when the trees are the same.
std::string differences(const Snapshot& expected, const Snapshot& actual) {
    std::string out;
    int shown = 0;
    auto note = [&](const std::string& line) {
        if (shown++ < 8) {
            out += line + "\n";
        }
    };
    for (const auto& [path, what] : expected) {
        auto it = actual.find(path);
        if (it == actual.end()) {
            note("missing " + path);
        } else if (it->second != what) {
            note("changed " + path + ": " + what + " -> " + it->second);
        }
    }
    for (const auto& [path, what] : actual) {
        if (!expected.contains(path)) {
            note("extra " + path);
        }
    }
    return out;
}

bool inOrder(const std::string& text, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const auto& n : needles) {
        at = text.find(n, at);
        if (at == std::string::npos) {
            return false;
        }
        at += n.size();
    }
    return true;
}

// Processes whose command line contains `needle` (arguments separated by NUL).
std::vector<pid_t> processesWhoseArgsContain(const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (readFile(e.path() / "cmdline").find(needle) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

std::string builtVersion() {
    return PlistFile::read(builtBundle() / "Contents/Info.plist")
        ->value("CFBundleShortVersionString", "");
}
// Above the built version whatever it is: the next major version.
std::string newerVersion() {
    return std::to_string(std::stoi(builtVersion()) + 1) + ".0";
}
std::string displayOf(const std::string& version) {
    return version + " Lake";
}

// python3 -m http.server on a free loopback port, for the life of one test.
class FeedServer {
  public:
    FeedServer() {
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start("/usr/bin/python3",
                       {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                        QString::fromStdString(root_.path().string())});
        QByteArray out;
        while (!out.contains(" port ") && process_.waitForReadyRead(10000)) {
            out += process_.readAllStandardOutput();
        }
        // "Serving HTTP on 127.0.0.1 port 41235 (http://127.0.0.1:41235/) ..."
        const QList<QByteArray> words = out.split(' ');
        for (qsizetype i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "port") {
                port_ = words[i + 1].toInt();
            }
        }
    }
    ~FeedServer() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    int port() const { return port_; }
    const fs::path& root() const { return root_.path(); }
    std::string url(const std::string& relative) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + relative;
    }

  private:
    ScratchDir root_{"oarly-e2efeed"};
    QProcess process_;
    int port_ = 0;
};

struct Packaged {
    fs::path archive;
    std::string signature;
    int64_t length = 0;
};

// The value of attribute `name` in the feed item that scripts/package.sh wrote.
std::string itemAttribute(const std::string& item, const std::string& name) {
    const std::string open = name + "=\"";
    const size_t at = item.find(open);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + open.size();
    return item.substr(from, item.find('"', from) - from);
}

// Packs and signs the bundle `tree` into `out` with the release script, as a release is made.
Packaged package(const fs::path& tree, const fs::path& out, const KeyPair& key) {
    const fs::path keyFile = tree.parent_path() / "release.key";
    writeFile(keyFile, encodeBase64(key.secret.data(), key.secret.size()) + "\n");
    QProcess p;
    p.start("/bin/bash",
            {OARLY_SOURCE_DIR "/scripts/package.sh", "--build",
             QString::fromStdString(fs::path(OARLY_BUNDLE_DIR).parent_path().string()), "--bundle",
             QString::fromStdString(tree.string()), "--out", QString::fromStdString(out.string()),
             "--key", QString::fromStdString(keyFile.string()), "--url", "download-address"});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    fs::remove(keyFile);
    // It prints the archive's path, then the item's.
    std::vector<std::string> written;
    for (const QByteArray& line : p.readAllStandardOutput().trimmed().split('\n')) {
        written.push_back(line.toStdString());
    }
    if (written.size() != 2) {
        ADD_FAILURE() << "package.sh wrote " << written.size() << " files";
        return {};
    }
    const std::string item = readFile(written[1]);
    EXPECT_NE(item.find("<enclosure url=\"download-address\""), std::string::npos) << item;
    return {written[0], itemAttribute(item, "oarly:edSignature"),
            std::stoll(itemAttribute(item, "length"))};
}

// What a published release is made of; each case spoils one part.
struct Release {
    std::string version = newerVersion();
    std::string identifier = "com.oarly.app";
    const KeyPair* signer = &releaseKey();
    bool tamper = false;
    int64_t lengthDelta = 0;
    json extraEntries = json::array();
};

// Only the release's bundle holds this file; finding it elsewhere means something leaked.
const char* const releaseOnlyFile = "release-only.txt";

class UpdateE2E : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(environmentReady);
        ASSERT_GT(server_.port(), 0) << "the feed server did not start";
        installScratchBundle();
    }
    void TearDown() override { Paths::overrideBundleRoot(std::nullopt); }

    fs::path installed() const { return scratch_.path() / "Applications/oarly.app"; }
    fs::path home() const { return scratch_.path() / "home"; }
    // Written by the release's stand-in launcher if it is ever started.
    fs::path relaunchMarker() const { return scratch_.path() / "relaunched"; }
    fs::path releaseTree(int serial) const {
        return builds_.path() / std::to_string(serial) / "oarly.app";
    }

    // A fresh copy of the built bundle that trusts releaseKey(), and a fresh HOME.
    void installScratchBundle() {
        fs::remove_all(installed());
        fs::remove_all(home());
        fs::remove(relaunchMarker());
        fs::create_directories(installed().parent_path());
        fs::create_directories(home());
        QProcess cp;
        cp.start("/bin/cp", {"-a", QString::fromStdString(builtBundle().string()),
                             QString::fromStdString(installed().string())});
        ASSERT_TRUE(cp.waitForFinished(60000));
        ASSERT_EQ(cp.exitCode(), 0) << cp.readAllStandardError().toStdString();
        const fs::path plist = installed() / "Contents/Info.plist";
        auto info = PlistFile::read(plist);
        ASSERT_TRUE(info);
        (*info)["OarlyPublicEDKey"] = releaseKey().publicBase64;
        writeFile(plist, *PlistFile::toXml(*info));
    }

    // Builds, packs and signs `r` and publishes a feed offering it next to an older item.
    // The release's launcher is a small script, never the real one, that only leaves a mark.
    std::string publish(const Release& r) {
        const int serial = ++published_;
        const fs::path tree = releaseTree(serial);
        auto info = PlistFile::read(builtBundle() / "Contents/Info.plist");
        EXPECT_TRUE(info);
        (*info)["CFBundleIdentifier"] = r.identifier;
        (*info)["CFBundleShortVersionString"] = r.version;
        (*info)["CFBundleVersion"] = r.version;
        (*info)["OarlyPublicEDKey"] = releaseKey().publicBase64;
        writeFile(tree / "Contents/Info.plist", *PlistFile::toXml(*info));
        const fs::path launcher = tree / "Contents/MacOS/oarly";
        writeFile(launcher, "#!/bin/sh\necho \"$0\" > '" + relaunchMarker().string() + "'\n");
        fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        writeFile(tree / "Contents/Resources" / releaseOnlyFile, r.version);
        const fs::path python = tree / "Contents/Resources/python/bin/python3.12";
        writeFile(python, "#!/bin/sh\n");
        fs::permissions(python, fs::perms::owner_all);

        const std::string folder = "release-" + std::to_string(serial);
        const fs::path out = server_.root() / folder;
        fs::create_directories(out);
        // A release as it is published: packed and signed by the release script. Hostile
        // entries need the test's own packer, and then its own signature.
        fs::path archive;
        std::string signature;
        int64_t length = 0;
        if (r.extraEntries.empty()) {
            const Packaged made = package(tree, out, *r.signer);
            archive = made.archive;
            signature = made.signature;
            length = made.length;
        } else {
            archive = out / "oarly.tar.gz";
            makeArchive(archive, json{{"tree", tree.string()},
                                      {"arcname", "oarly.app"},
                                      {"entries", r.extraEntries}});
            signature = signBytes(readFile(archive), *r.signer);
            length = static_cast<int64_t>(fs::file_size(archive));
        }
        length += r.lengthDelta;
        if (r.tamper) {
            std::string bytes = readFile(archive);
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
            writeFile(archive, bytes);
        }
        const std::string url = archive.filename().string();
        auto item = [&](const std::string& version) {
            return "<item><title>oarly " + version + "</title><oarly:version>" + version +
                   "</oarly:version><oarly:displayVersion>" + displayOf(version) +
                   "</oarly:displayVersion><description>Smoother splits.</description>"
                   "<enclosure url=\"" +
                   url + "\" length=\"" + std::to_string(length) +
                   "\" type=\"application/gzip\" oarly:edSignature=\"" + signature +
                   "\"/></item>\n";
        };
        writeFile(server_.root() / folder / "feed.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<rss version=\"2.0\" xmlns:oarly=\"urn:oarly:update:1\"><channel>\n" +
                      item("0.0.1") + item(r.version) + "</channel></rss>\n");
        return server_.url(folder + "/feed.xml");
    }

    std::map<std::string, std::string> launcherEnv(const std::string& feed) const {
        return {{"OARLY_APP_TEST", "1"}, {"OARLY_APP_TEST_FEED", feed}};
    }

    // Quits as logging out does, once the hub is up so that the quit stops a real hub.
    static void quitBySignal(LauncherRun& run) {
        ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();
        run.signal(SIGTERM);
        EXPECT_EQ(run.waitExit(60), 0) << run.log();
    }

    ScratchDir scratch_{"oarly-upde2e"};
    ScratchDir builds_{"oarly-upde2e-build"};
    FeedServer server_;
    int published_ = 0;
};
} // namespace

TEST_F(UpdateE2E, NoNewerItemEndsTheCycleWithoutAnError) {
    Release r;
    r.version = builtVersion();
    const std::string feed = publish(r);
    LauncherRun run(home(), {}, launcherEnv(feed), installed());
    run.start();
    ASSERT_TRUE(run.waitUntilLaunched()) << run.log();
    ASSERT_TRUE(run.waitForLog("updater: cycle finished", 30)) << run.log();
    EXPECT_TRUE(inOrder(run.log(), {"updater: started (feed " + feed + ")\n",
                                    "updater: no update\n", "updater: cycle finished"}))
        << run.log();
    EXPECT_EQ(run.count("updater: error"), 0) << run.log();
    EXPECT_EQ(run.count("updater: update ready"), 0);
    quitBySignal(run);
    EXPECT_EQ(run.count("updater: installed"), 0);
}

TEST_F(UpdateE2E, ANewerSignedUpdateWaitsForTheQuitAndIsInstalledThen) {
    const std::string feed = publish(Release{});
    const Snapshot before = snapshot(installed());
    const Snapshot release = snapshot(releaseTree(published_));
    const std::string display = displayOf(newerVersion());
    LauncherRun run(home(), {}, launcherEnv(feed), installed());
    run.start();
    ASSERT_TRUE(run.waitUntilLaunched()) << run.log();
    ASSERT_TRUE(run.waitForLog("updater: cycle finished", 30)) << run.log();
    EXPECT_TRUE(inOrder(run.log(), {"updater: started (feed " + feed + ")\n",
                                    "updater: update ready " + display + " (installs on quit)\n",
                                    "updater: cycle finished\n"}))
        << run.log();
    EXPECT_EQ(differences(before, snapshot(installed())), "") << "installed before the quit";

    quitBySignal(run);
    // The swap comes after the hub has stopped and before the process ends.
    EXPECT_TRUE(
        inOrder(run.log(),
                {"SIGTERM: quitting", " stopped in ",
                 "updater: installed " + display + " in " + installed().string() + "\n", "exit 0"}))
        << run.log();
    EXPECT_EQ(PlistFile::read(installed() / "Contents/Info.plist")
                  ->value("CFBundleShortVersionString", ""),
              newerVersion());
    EXPECT_EQ(differences(release, snapshot(installed())), "");
    // The old bundle is gone, not set aside next to the new one or in the cache.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()),
        1);
    EXPECT_TRUE(filesNamed(scratch_.path(), "site-packages").empty());
    // A plain quit does not relaunch: a helper would still be waiting (it names the bundle) or
    // the new launcher would have left its mark by now. Looked at in that order, so one that
    // ran in between is seen too.
    EXPECT_TRUE(processesWhoseArgsContain(installed().string()).empty());
    EXPECT_FALSE(fs::exists(relaunchMarker()));
}

// In this process, so that the menu actions can be called; the relaunch helper then waits for
// the test process itself.
TEST_F(UpdateE2E, InstallNowAndAMenuQuitSwapTheRunningBundle) {
    struct Way {
        const char* name;
        bool installNow;
    };
    const std::string display = displayOf(newerVersion());
    for (const Way& way : {Way{"install now", true}, Way{"menu quit", false}}) {
        SCOPED_TRACE(way.name);
        installScratchBundle();
        const std::string feed = publish(Release{});
        const Snapshot release = snapshot(releaseTree(published_));
        ControllerRig rig;
        Paths::overrideBundleRoot(installed());
        setenv("OARLY_APP_TEST_FEED", feed.c_str(), 1);
        rig.launch();
        unsetenv("OARLY_APP_TEST_FEED");
        ASSERT_TRUE(pumpUntil([] { return rigLogCount("updater: cycle finished") > 0; }, 30))
            << readFile(rigLog());
        ASSERT_EQ(rigLogCount("updater: update ready " + display + " (installs on quit)\n"), 1)
            << readFile(rigLog());
        EXPECT_FALSE(rig.app->updates().updateReadyItem().hidden);
        ASSERT_TRUE(rig.waitReady());

        if (way.installNow) {
            rig.app->updates().installUpdateNow();
        } else {
            rig.app->terminate();
        }
        ASSERT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 60)) << readFile(rigLog());
        EXPECT_EQ(*rig.exitCode, 0);
        const std::string log = readFile(rigLog());
        const std::vector<std::string> quitLines =
            way.installNow
                ? std::vector<std::string>{"update: session none\n", "updater: install now\n",
                                           "quit: confirmed by update ready\n"}
                : std::vector<std::string>{"quit: session none\n"};
        std::vector<std::string> order = quitLines;
        order.insert(order.end(),
                     {" quit\n", " stopped in ",
                      "updater: installed " + display + " in " + installed().string() + "\n"});
        EXPECT_TRUE(inOrder(log, order)) << log;
        EXPECT_EQ(rigLogCount("quit: confirmed by update ready"), way.installNow ? 1 : 0);
        EXPECT_EQ(rigLogCount("quit: session"), way.installNow ? 0 : 1); // not asked twice
        EXPECT_EQ(differences(release, snapshot(installed())), "");

        // The helper's last two arguments: the process it waits for, then the bundle.
        const std::string tail = std::to_string(getpid()) + '\0' + installed().string() + '\0';
        const auto helpers = processesWhoseArgsContain(tail);
        EXPECT_EQ(helpers.size(), way.installNow ? 1u : 0u);
        // It would start the new launcher only once this test binary ends; end it now.
        for (pid_t helper : helpers) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, nullptr, 0);
        }
    }
}

TEST_F(UpdateE2E, RefusedUpdatesLeaveTheInstalledBundleAsItWas) {
    const KeyPair otherKey = makeKeyPair();
    struct Case {
        const char* name;
        std::function<void(Release&)> spoil;
        int code; // of the error line
    };
    const Case cases[] = {
        {"tampered archive", [](Release& r) { r.tamper = true; }, 3005},
        {"signed with another key", [&](Release& r) { r.signer = &otherKey; }, 3005},
        {"more bytes than the feed says", [](Release& r) { r.lengthDelta = -1; }, 3004},
        {"other identifier", [](Release& r) { r.identifier = "com.example.other"; }, 3007},
        {"entry with ..",
         [](Release& r) {
             r.extraEntries.push_back({{"name", "oarly.app/../../escaped.txt"}, {"data", "x"}});
         },
         3006},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installScratchBundle();
        Release r;
        c.spoil(r);
        const std::string feed = publish(r);
        const Snapshot before = snapshot(installed());
        LauncherRun run(home(), {}, launcherEnv(feed), installed());
        run.start();
        ASSERT_TRUE(run.waitUntilLaunched()) << run.log();
        ASSERT_TRUE(run.waitForLog("updater: cycle finished (", 30)) << run.log();
        EXPECT_EQ(run.count("updater: error "), 1) << run.log();
        EXPECT_EQ(run.count("(com.oarly.update " + std::to_string(c.code) + "): "), 1) << run.log();
        EXPECT_EQ(run.count("updater: update ready"), 0);
        EXPECT_EQ(differences(before, snapshot(installed())), "");

        quitBySignal(run);
        EXPECT_EQ(run.count("updater: installed"), 0);
        EXPECT_EQ(differences(before, snapshot(installed())), "") << "after the quit";
        EXPECT_TRUE(filesNamed(scratch_.path(), "escaped.txt").empty());
        EXPECT_TRUE(filesNamed(scratch_.path(), releaseOnlyFile).empty());
    }
}
