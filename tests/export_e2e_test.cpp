#include "features/datacare/export_data.h"
#include "support/controller_rig.h"
#include "support/hub_data.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
const bool environmentReady = enterRigEnvironment();

fs::path partialOf(const fs::path& chosen) {
    return fs::path(chosen.string() + ".partial");
}

bool isZip(const fs::path& file) {
    return readFile(file).rfind("PK\x03\x04", 0) == 0;
}

// Exports to `chosen` and waits until the result has been handled.
void exportTo(ControllerRig& rig, const fs::path& chosen) {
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
    EXPECT_TRUE(panel.suggestedName == before || panel.suggestedName == after)
        << panel.suggestedName;
    EXPECT_EQ(panel.allowedExtensions, std::vector<std::string>{"zip"});
    EXPECT_TRUE(panel.canCreateDirectories);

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
    };
    const Case cases[] = {
        {"hub answers 500", R"({"endpoints": {"api/admin/export.zip": {"status": 500}}})",
         "the hub answered 500", true},
        {"hub dies mid-download",
         R"({"endpoints": {"api/admin/export.zip": {"die_after_bytes": 100}}})",
         "the download did not finish", false},
        {"hub never answers", R"({"endpoints": {"api/admin/export.zip": {"drop": true}}})", "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        writeHubHooks(rigDataDir(), c.hooks);
        rig.launch();
        ASSERT_TRUE(rig.waitReady());
        ScratchDir target;
        const fs::path chosen = target.path() / "club.zip";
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
    HttpResponse ok;
    ok.status = 200;

    writeFile(partial, "PK archive");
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

    writeFile(partial, "PK half");
    EXPECT_EQ(finishExport(ok, false, chosen), "the download did not finish");
    EXPECT_EQ(readFile(chosen), "PK archive");
    EXPECT_FALSE(fs::exists(partial));

    HttpResponse none;
    none.error = "Connection refused";
    EXPECT_EQ(finishExport(none, false, chosen), "Connection refused");
    EXPECT_EQ(finishExport(HttpResponse{}, false, chosen), "the hub answered nothing");
}
