#pragma once

#include "features/updates/update_engine.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The XML namespace of the feed's own elements and attributes (see FEED.md).
inline constexpr const char* updateFeedNamespace = "urn:oarly:update:1";

// Where a feed address came from: the bundle's Info.plist, or a test feed given to the updater.
enum class FeedOrigin { bundle, test };

// The complete items of an RSS update feed, in feed order; incomplete items are left out.
// Archive addresses are resolved against feedURL. A text when the document is not a feed.
std::variant<std::vector<UpdateItem>, std::string> parseUpdateFeed(std::string_view xml,
                                                                   std::string_view feedURL);

// The item with the highest version above `running`; the first of equals wins.
std::optional<UpdateItem> newestItemAbove(const std::vector<UpdateItem>& items,
                                          std::string_view running);

// Why an address may not be fetched; nullopt when it may. The bundle's feed and its archives
// must be https. A test feed and its archives may also be http on a loopback address or file:.
std::optional<std::string> feedURLRefusal(std::string_view url, FeedOrigin origin);
std::optional<std::string> archiveURLRefusal(std::string_view url, FeedOrigin origin);
