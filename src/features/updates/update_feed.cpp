/*
 * Parses an RSS update feed into the items an install can use, picks the newest one above the
 * running version, and decides whether a feed or archive address may be fetched. parseUpdateFeed
 * walks the rss, channel and item elements with one QXmlStreamReader and hands each item to
 * readItem, which gathers fields through readEnclosure and drops items missing anything needed.
 * Both address checks share addressRefusal, which is stricter for bundle feeds than for test
 * feeds.
 */
#include "features/updates/update_feed.h"

#include "features/updates/version_compare.h"

#include <QHostAddress>
#include <QUrl>
#include <QXmlStreamReader>

namespace {
// Converts using the view's explicit length, since a string_view need not end in a null byte.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Counts enclosures and records whether the length parsed, so readItem can drop an item with zero
// or several enclosures or a bad length once all its children are read.
struct ItemFields {
    UpdateItem item;
    int enclosures = 0;
    bool lengthValid = false;
};

void readEnclosure(QXmlStreamReader& xml, const QUrl& base, ItemFields& f) {
    const QXmlStreamAttributes attrs = xml.attributes();
    f.enclosures += 1;
    QUrl url = base.resolved(QUrl(attrs.value("url").toString().trimmed()));
    // Resolving an empty reference yields the feed address itself, so a missing url attribute is
    // kept empty for readItem to reject instead of becoming the feed URL.
    f.item.archiveURL = attrs.hasAttribute("url") ? url.toString().toStdString() : "";
    f.item.signature =
        attrs.value(updateFeedNamespace, "edSignature").toString().trimmed().toStdString();
    bool ok = false;
    qlonglong length = attrs.value("length").toString().trimmed().toLongLong(&ok);
    // A length such as "abc" or "-1" marks the item invalid, and readItem drops it.
    f.lengthValid = ok && length >= 0;
    f.item.length = ok ? length : 0;
}

// Reads one <item> up to its end tag; nullopt when something an install needs is missing.
std::optional<UpdateItem> readItem(QXmlStreamReader& xml, const QUrl& base) {
    ItemFields f;
    while (xml.readNextStartElement()) {
        const bool ours = xml.namespaceUri() == QLatin1String(updateFeedNamespace);
        const bool plain = xml.namespaceUri().isEmpty();
        if (ours && xml.name() == QLatin1String("version")) {
            f.item.version = xml.readElementText().trimmed().toStdString();
        } else if (ours && xml.name() == QLatin1String("displayVersion")) {
            f.item.displayVersion = xml.readElementText().trimmed().toStdString();
        } else if (plain && xml.name() == QLatin1String("description")) {
            f.item.notes = xml.readElementText().trimmed().toStdString();
        } else if (plain && xml.name() == QLatin1String("enclosure")) {
            readEnclosure(xml, base, f);
            // readEnclosure reads only attributes, so the element still has to be skipped to its
            // end tag before the next sibling can be read.
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    UpdateItem& item = f.item;
    // For example, an item with a version and a signature but two enclosures is dropped; archive
    // addresses are not vetted here.
    if (f.enclosures != 1 || !f.lengthValid || item.archiveURL.empty() || item.signature.empty() ||
        !parseVersion(item.version)) {
        return std::nullopt;
    }
    if (item.displayVersion.empty()) {
        item.displayVersion = item.version;
    }
    return item;
}

std::optional<std::string> addressRefusal(std::string_view text, FeedOrigin origin,
                                          const char* what) {
    const QUrl url(q(text), QUrl::StrictMode);
    const std::string name = what;
    if (!url.isValid() || url.isRelative()) {
        return "The " + name + " address is not a valid URL.";
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == "https" && !url.host().isEmpty()) {
        return std::nullopt;
    }
    if (origin == FeedOrigin::test) {
        if (scheme == "file" && !url.path().isEmpty()) {
            return std::nullopt;
        }
        // A literal loopback address only: a name could resolve anywhere.
        if (scheme == "http" && QHostAddress(url.host()).isLoopback()) {
            return std::nullopt;
        }
        return "The " + name +
               " address of a test feed must use https, file: or http on a "
               "loopback address.";
    }
    return "The " + name + " address must use https.";
}
} // namespace

std::variant<std::vector<UpdateItem>, std::string> parseUpdateFeed(std::string_view text,
                                                                   std::string_view feedURL) {
    const QUrl base(q(feedURL));
    QXmlStreamReader xml(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss")) {
        return std::string(xml.hasError() ? xml.errorString().toStdString()
                                          : "The document is not an RSS feed.");
    }
    std::vector<UpdateItem> items;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("item") && xml.namespaceUri().isEmpty()) {
                if (auto item = readItem(xml, base)) {
                    items.push_back(std::move(*item));
                }
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // An error partway through returns only the message, so items read before it are discarded.
    if (xml.hasError()) {
        return "Line " + std::to_string(xml.lineNumber()) + ": " + xml.errorString().toStdString();
    }
    return items;
}

std::optional<UpdateItem> newestItemAbove(const std::vector<UpdateItem>& items,
                                          std::string_view running) {
    const UpdateItem* best = nullptr;
    for (const UpdateItem& item : items) {
        auto aboveRunning = compareVersions(item.version, running);
        // Items whose version cannot be compared with the running one are skipped, as are those
        // equal or lower.
        if (!aboveRunning || *aboveRunning <= 0) {
            continue;
        }
        // Only a strictly higher version replaces best, so with running 1.2 and items 1.3, 1.5,
        // 1.5 the first 1.5 wins; an uncomparable pair counts as equal.
        if (best == nullptr || compareVersions(item.version, best->version).value_or(0) > 0) {
            best = &item;
        }
    }
    return best != nullptr ? std::optional<UpdateItem>(*best) : std::nullopt;
}

std::optional<std::string> feedURLRefusal(std::string_view url, FeedOrigin origin) {
    return addressRefusal(url, origin, "feed");
}

std::optional<std::string> archiveURLRefusal(std::string_view url, FeedOrigin origin) {
    return addressRefusal(url, origin, "archive");
}
