/*
 * Runs the built oarly-update-sign tool through QProcess and checks that what keygen, pubkey and
 * sign print is accepted by verifyArchive. It also checks that bad input fails. tool() waits up to
 * 30 seconds and turns a timeout or a crash into status -1, so any failure to run reads as a
 * nonzero status.
 */
#include "features/updates/update_verify.h"
#include "support/scratch_home.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using namespace testsupport;

namespace {
struct ToolRun {
    int status;
    std::string out;
};

ToolRun tool(const QStringList& args) {
    QProcess p;
    p.start(OARLY_BUNDLE_DIR "/../tools/oarly-update-sign", args);
    if (!p.waitForFinished(30000)) {
        return {-1, "did not run (is the oarly-update-sign target built?)"};
    }
    // After a crash exitStatus is CrashExit and the exit code means nothing, so that case also
    // becomes -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString()};
}

QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// The tool's signatures are what the engine checks: a key made by keygen, an archive signed
// by sign, verified by the engine's own check.
TEST(UpdateSignTool, KeygenSignAndTheEngineAgree) {
    ScratchDir scratch("oarly-signtool");
    const fs::path key = scratch.path() / "release.key";
    const fs::path archive = scratch.path() / "oarly-1.1.tar.gz";
    writeFile(archive, std::string(100000, 'a') + "the release");

    ToolRun made = tool({"keygen", q(key)});
    ASSERT_EQ(made.status, 0) << made.out;
    // The first line keygen prints is taken as the public key passed to verifyArchive.
    const std::string publicKey = made.out.substr(0, made.out.find('\n'));
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // The secret key file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // pubkey on the same key must print exactly what keygen printed.
    EXPECT_EQ(tool({"pubkey", q(key)}).out, made.out);

    const std::string secret = readFile(key);
    // keygen onto an existing path must fail and leave the secret bytes unchanged.
    EXPECT_NE(tool({"keygen", q(key)}).status, 0);
    EXPECT_EQ(readFile(key), secret) << "an existing key was overwritten";

    ToolRun signed_ = tool({"sign", q(key), q(archive)});
    ASSERT_EQ(signed_.status, 0);
    std::smatch m;
    // The first capture group is the signature and the second is the archive's byte length.
    ASSERT_TRUE(std::regex_search(signed_.out, m,
                                  std::regex("oarly:edSignature=\"([^\"]+)\" length=\"(\\d+)\"")))
        << signed_.out;
    const std::string signature = m[1];
    const int64_t length = std::stoll(m[2]);
    EXPECT_EQ(length, static_cast<int64_t>(fs::file_size(archive)));
    EXPECT_EQ(verifyArchive(archive, length, signature, publicKey), std::nullopt);

    // Changing one letter keeps the length the same, so only the signature check can refuse it.
    writeFile(archive, std::string(100000, 'a') + "the relEase");
    auto refusal = verifyArchive(archive, length, signature, publicKey);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, ArchiveRefusal::Kind::badSignature);

    // A missing key, a file that is not a key and an unknown command must each end with a nonzero
    // status.
    EXPECT_NE(tool({"sign", q(scratch.path() / "missing.key"), q(archive)}).status, 0);
    EXPECT_NE(tool({"sign", q(archive), q(archive)}).status, 0) << "not a key";
    EXPECT_NE(tool({"frobnicate"}).status, 0);
}
} // namespace
