/*
 * Tests unpackArchive and archiveEntryRefusal, which extract a tar.gz or zip update archive and
 * refuse entries that would land outside the target folder or are devices. makeArchive builds an
 * archive from a JSON layout of entries with name, type, data, mode and target. listing gives the
 * sorted relative paths under a folder. The refusal test checks after each case that the
 * neighbouring outside folder still holds only its untouched secret. The extraction test checks
 * contents, modes and links in both formats, and the last test feeds single entries to the rule
 * function.
 */
#include "features/updates/update_unpack.h"
#include "support/scratch_home.h"
#include "support/update_files.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace testsupport;
using nlohmann::json;

namespace {
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Paths are relative to root and sorted, so comparisons do not depend on directory order.
        names.push_back(e.path().lexically_relative(root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// file and link build the JSON entries that makeArchive reads; link's type may also be hardlink.
json file(const std::string& name, const std::string& data = "x") {
    return {{"name", name}, {"data", data}};
}
json link(const std::string& name, const std::string& target, const char* type = "symlink") {
    return {{"name", name}, {"type", type}, {"target", target}};
}

// Each archive tries to put something outside the extraction folder, or a device inside it.
// The extraction folder sits in `work`, next to `outside`, which must stay empty.
TEST(UpdateUnpack, RefusesEntriesThatLeaveTheFolder) {
    ScratchDir scratch("oarly-unpack");
    const fs::path outside = scratch.path() / "outside";
    // b points at oarly.app, so c = a/b/../.. reads as oarly.app but resolves to work, and e =
    // c/.. resolves to the scratch folder itself.
    const json chainToScratch[] = {json{{"name", "oarly.app/a"}, {"type", "dir"}},
                                   link("oarly.app/a/b", ".."), link("oarly.app/c", "a/b/../.."),
                                   link("oarly.app/e", "c/..")};
    struct Case {
        const char* name;
        json layout;
    };
    // Cases cover .. in names, absolute names, symlinks and hard links that point out directly,
    // absolutely or through other links, a character device, and the same tricks in zip format.
    const Case cases[] = {
        {"dotdot", {{"entries", {file("oarly.app/x"), file("oarly.app/../../outside/evil")}}}},
        {"dotdot at the start", {{"entries", {file("../outside/evil")}}}},
        {"absolute", {{"entries", {file((outside / "evil").string())}}}},
        {"symlink out", {{"entries", {link("oarly.app/l", "../../outside")}}}},
        {"symlink absolute", {{"entries", {link("oarly.app/l", outside.string())}}}},
        // Each link looks harmless alone; together c leads two levels above the folder.
        {"symlink chain",
         {{"entries",
           {json{{"name", "oarly.app/a"}, {"type", "dir"}}, link("oarly.app/a/b", ".."),
            link("oarly.app/c", "a/b/../../../outside")}}}},
        // c and e are links that each stay inside on paper; e really is the scratch folder.
        {"write through links",
         {{"entries",
           {chainToScratch[0], chainToScratch[1], chainToScratch[2], chainToScratch[3],
            file("oarly.app/e/outside/evil")}}}},
        {"hardlink out", {{"entries", {link("oarly.app/h", "../outside/secret", "hardlink")}}}},
        {"hardlink absolute",
         {{"entries", {link("oarly.app/h", (outside / "secret").string(), "hardlink")}}}},
        {"hardlink through links",
         {{"entries",
           {chainToScratch[0], chainToScratch[1], chainToScratch[2], chainToScratch[3],
            link("oarly.app/h", "oarly.app/e/outside/secret", "hardlink")}}}},
        {"device", {{"entries", {json{{"name", "oarly.app/null"}, {"type", "chr"}}}}}},
        {"zip dotdot", {{"format", "zip"}, {"entries", {file("oarly.app/../../outside/evil")}}}},
        {"zip symlink out",
         {{"format", "zip"}, {"entries", {link("oarly.app/l", "../../outside")}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // work is recreated and outside is reset for each case, so leftovers from one case cannot
        // decide the next.
        fs::remove_all(scratch.path() / "work");
        fs::create_directories(scratch.path() / "work");
        fs::create_directories(outside);
        // secret is what the hardlink cases aim at; its content and link count show it was neither
        // written nor linked to.
        writeFile(outside / "secret", "secret");
        const fs::path archive = scratch.path() / "work/archive";
        makeArchive(archive, c.layout);

        auto error = unpackArchive(archive, scratch.path() / "work/unpacked");
        // Every case must fail as a whole, not just skip the bad entry.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(listing(outside), std::vector<std::string>{"secret"}) << *error;
        EXPECT_EQ(readFile(outside / "secret"), "secret");
        // A count above 1 would mean the archive managed to hard link to it.
        EXPECT_EQ(fs::hard_link_count(outside / "secret"), 1u);
    }
}

TEST(UpdateUnpack, ExtractsFilesFoldersAndInnerLinks) {
    ScratchDir scratch("oarly-unpack");
    for (const char* format : {"tar.gz", "zip"}) {
        SCOPED_TRACE(format);
        // Hard links are only added to the tar.gz archive.
        const bool tar = std::string(format) == "tar.gz";
        // The trailing slash on the folder name and the ./ prefix check that both spellings are
        // accepted. Current's target ../Contents/Resources climbs to oarly.app and comes back
        // down, so it stays inside and must be kept.
        json entries = {
            json{{"name", "oarly.app/"}, {"type", "dir"}},
            json{{"name", "oarly.app/Contents/MacOS/oarly"},
                 {"data", "#!/bin/sh\n"},
                 {"mode", 0755}},
            file("./oarly.app/Contents/Resources/python/bin/python3.12", "py"),
            link("oarly.app/Contents/Resources/python/bin/python3", "python3.12"),
            link("oarly.app/Contents/Current", "../Contents/Resources"),
        };
        if (tar) {
            // The hard link's target is named from the archive root, with a ./ prefix.
            entries.push_back(link("oarly.app/Contents/hard",
                                   "./oarly.app/Contents/Resources/python/bin/python3.12",
                                   "hardlink"));
        }
        const fs::path archive = scratch.path() / (std::string("archive.") + format);
        makeArchive(archive, {{"format", format}, {"entries", entries}});
        const fs::path into = scratch.path() / (std::string("unpacked-") + format);

        auto error = unpackArchive(archive, into);
        ASSERT_FALSE(error) << *error;
        const fs::path app = into / "oarly.app/Contents";
        EXPECT_EQ(readFile(app / "MacOS/oarly"), "#!/bin/sh\n");
        // The entry's 0755 mode must at least keep the owner execute bit after extraction.
        EXPECT_NE(fs::status(app / "MacOS/oarly").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
        EXPECT_EQ(fs::read_symlink(app / "Resources/python/bin/python3"), "python3.12");
        // Reading through the links shows they resolve to the extracted file.
        EXPECT_EQ(readFile(app / "Resources/python/bin/python3"), "py");
        EXPECT_EQ(readFile(app / "Current/python/bin/python3.12"), "py");
        if (tar) {
            EXPECT_EQ(fs::hard_link_count(app / "hard"), 2u);
        }
        // A folder that already exists is never extracted into.
        EXPECT_TRUE(unpackArchive(archive, into).has_value());
    }
}

TEST(UpdateUnpack, EntryRulesOnNames) {
    using K = ArchiveEntry::Kind;
    struct Case {
        ArchiveEntry entry;
        bool allowed;
    };
    // Names are judged segment by segment: ./ and doubled slashes pass, and ..b and c.. are
    // ordinary names. A whole .. segment, a leading slash or a bare .. is refused. Symlink targets
    // resolve from the link's folder, so from a, ../a/x stays in while ../../x and b/../../..
    // leave the root. Empty targets are refused. A hard link's a/../x is refused although it would
    // end at x inside, and kind other is refused.
    const Case cases[] = {
        {{"a/b", K::file, ""}, true},
        {{"./a//b/./c", K::file, ""}, true},
        {{"a/..b/c..", K::file, ""}, true},
        {{"a/../b", K::file, ""}, false},
        {{"/a", K::directory, ""}, false},
        {{"..", K::directory, ""}, false},
        {{"a/l", K::symlink, "../a/x"}, true},
        {{"a/l", K::symlink, "../../x"}, false},
        {{"a/l", K::symlink, "b/../../.."}, false},
        {{"a/l", K::symlink, ""}, false},
        {{"l", K::symlink, "."}, true},
        {{"a/h", K::hardlink, "a/x"}, true},
        {{"a/h", K::hardlink, "a/../x"}, false},
        {{"a/p", K::other, ""}, false},
    };
    for (const auto& c : cases) {
        // A null refusal means the entry is allowed.
        EXPECT_EQ(!archiveEntryRefusal(c.entry), c.allowed)
            << c.entry.path << " -> " << c.entry.linkTarget;
    }
}
} // namespace
