/*
 * Unit tests for version comparison, appcast parsing and the rules for feed and archive addresses.
 * Versions are compared as dotted numbers and give no result for anything else. Parsing keeps only
 * complete items and resolves relative archive addresses against the feed's own address.
 * newestItemAbove then picks from those items by version.
 */
#include "features/updates/update_feed.h"
#include "features/updates/version_compare.h"

#include <gtest/gtest.h>

namespace {
struct VersionCase {
    const char* a;
    const char* b;
    // Sign of a against b, or empty when either string is not a valid version.
    std::optional<int> expected;
};

TEST(UpdateVersion, ComparesDottedNumbers) {
    // Components compare as numbers (1.10 > 1.9), missing trailing components count as zero,
    // surrounding whitespace and leading zeros are ignored. Letters, empty components, a sign, a
    // trailing dot or a prefix like "v" give no result.
    const VersionCase cases[] = {
        {"1.10", "1.9", 1},   {"1.9", "1.10", -1}, {"1.2", "1.2.0", 0}, {"1.2.0.0", "1.2", 0},
        {"2", "1.99.99", 1},  {"1.2.1", "1.2", 1}, {"0.1.0", "0.1", 0}, {"10.0", "9.9", 1},
        {" 1.3\n", "1.3", 0}, {"1.02", "1.2", 0},  {"1.2", "1.2b", {}}, {"1..2", "1.2", {}},
        {"", "1", {}},        {"?", "1.0", {}},    {"1.2.", "1.2", {}}, {"-1", "1", {}},
        {"1.0", "v1.0", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

// Two complete items followed by five that each lack or spoil one required part.
const char* feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:oarly="urn:oarly:update:1">
  <channel>
    <title>oarly</title>
    <item>
      <title>1.9</title>
      <oarly:version>1.9</oarly:version>
      <description>Older.</description>
      <enclosure url="https://updates.oarly.example/oarly-1.9.tar.gz" length="100"
                 type="application/gzip" oarly:edSignature="c2ln"/>
    </item>
    <item>
      <title>1.10</title>
      <oarly:version>1.10</oarly:version>
      <oarly:displayVersion>1.10 "Spring"</oarly:displayVersion>
      <description><![CDATA[Faster <b>rowing</b>.
Fewer bugs.]]></description>
      <enclosure url="files/oarly-1.10.tar.gz" length="12345" oarly:edSignature=" c2ln "/>
    </item>
    <item>
      <title>no signature</title>
      <oarly:version>9.0</oarly:version>
      <enclosure url="https://x.example/a.tar.gz" length="1"/>
    </item>
    <item>
      <title>two archives</title>
      <oarly:version>9.1</oarly:version>
      <enclosure url="https://x.example/a.tar.gz" length="1" oarly:edSignature="c2ln"/>
      <enclosure url="https://x.example/b.tar.gz" length="1" oarly:edSignature="c2ln"/>
    </item>
    <item>
      <title>bad length</title>
      <oarly:version>9.2</oarly:version>
      <enclosure url="https://x.example/a.tar.gz" length="many" oarly:edSignature="c2ln"/>
    </item>
    <item>
      <title>bad version</title>
      <oarly:version>9.3-beta</oarly:version>
      <enclosure url="https://x.example/a.tar.gz" length="1" oarly:edSignature="c2ln"/>
    </item>
    <item>
      <title>signature outside the namespace</title>
      <oarly:version>9.4</oarly:version>
      <enclosure url="https://x.example/a.tar.gz" length="1" edSignature="c2ln"/>
    </item>
  </channel>
</rss>)";

TEST(UpdateFeed, ReadsCompleteItemsAndPicksTheNewestAboveTheRunningVersion) {
    // The second argument is the feed's own address, the base for relative enclosure URLs.
    auto parsed = parseUpdateFeed(feed, "https://updates.oarly.example/feed/appcast.xml");
    ASSERT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(parsed))
        << std::get<std::string>(parsed);
    const auto& items = std::get<std::vector<UpdateItem>>(parsed);
    // Items without a signature, with two enclosures, a non-numeric length, a suffixed version or
    // a signature outside the oarly namespace are dropped.
    ASSERT_EQ(items.size(), 2u); // the incomplete ones are left out

    EXPECT_EQ(items[0].displayVersion, "1.9"); // defaults to the version
    const UpdateItem& newest = items[1];
    EXPECT_EQ(newest.version, "1.10");
    EXPECT_EQ(newest.displayVersion, "1.10 \"Spring\"");
    EXPECT_EQ(newest.notes, "Faster <b>rowing</b>.\nFewer bugs.");
    // "files/oarly-1.10.tar.gz" resolved against ".../feed/appcast.xml" keeps the feed folder.
    EXPECT_EQ(newest.archiveURL, "https://updates.oarly.example/feed/files/oarly-1.10.tar.gz");
    EXPECT_EQ(newest.length, 12345);
    // The surrounding spaces in the attribute are trimmed.
    EXPECT_EQ(newest.signature, "c2ln");

    // 1.10 is above both 1.2 and 1.9.5 numerically; 1.10.0 equals 1.10 so nothing is above it, and
    // an unreadable running version gives no item.
    EXPECT_EQ(newestItemAbove(items, "1.2")->version, "1.10");
    EXPECT_EQ(newestItemAbove(items, "1.9.5")->version, "1.10");
    EXPECT_FALSE(newestItemAbove(items, "1.10.0"));
    EXPECT_FALSE(newestItemAbove(items, "2.0"));
    EXPECT_FALSE(newestItemAbove(items, "?"));
}

// Empty input, non-rss documents, unclosed tags and plain text all give an error string.
TEST(UpdateFeed, RefusesDocumentsThatAreNoFeed) {
    for (const char* text :
         {"", "<html><body/></html>", "<rss><channel><item>", "not xml at all"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parseUpdateFeed(text, ""))) << text;
    }
    // An rss with an empty channel is a valid feed with no items.
    auto empty = parseUpdateFeed("<rss><channel/></rss>", "");
    ASSERT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(empty));
    EXPECT_TRUE(std::get<std::vector<UpdateItem>>(empty).empty());
}

TEST(UpdateFeed, AddressRules) {
    struct Case {
        const char* url;
        bool bundleFeed, testFeed; // allowed as the bundle's feed / as a test feed
    };
    const Case cases[] = {
        {"https://updates.oarly.example/appcast.xml", true, true},
        {"http://updates.oarly.example/appcast.xml", false, false},
        {"http://127.0.0.1:8123/appcast.xml", false, true},
        {"http://[::1]:8123/appcast.xml", false, true},
        {"http://localhost:8123/appcast.xml", false, false},
        {"http://127.0.0.1.evil.example/appcast.xml", false, false},
        {"file:///tmp/feed/appcast.xml", false, true},
        {"ftp://updates.oarly.example/appcast.xml", false, false},
        {"/tmp/appcast.xml", false, false},
        {"https:///appcast.xml", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // An empty refusal means the address is allowed.
        EXPECT_EQ(!feedURLRefusal(c.url, FeedOrigin::bundle), c.bundleFeed) << c.url;
        EXPECT_EQ(!feedURLRefusal(c.url, FeedOrigin::test), c.testFeed) << c.url;
        EXPECT_EQ(!archiveURLRefusal(c.url, FeedOrigin::bundle), c.bundleFeed) << c.url;
        EXPECT_EQ(!archiveURLRefusal(c.url, FeedOrigin::test), c.testFeed) << c.url;
    }
}
} // namespace
