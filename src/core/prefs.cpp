/*
 * Stores settings as a property-list dictionary that is read in full on every get and rewritten in
 * full on every set. Getters return nothing, or false, for a missing or mistyped value. set()
 * refuses to write when test mode runs against the real home folder; otherwise it writes the file
 * atomically and swallows filesystem errors. In test mode the store moves under HOME, so a test
 * run with its own HOME keeps its settings there.
 */
#include "core/prefs.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/test_mode.h"
#include "platform/atomic_file.h"
#include "platform/plist_file.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace Prefs {
namespace {
fs::path userDefaultsFile() {
    return Paths::configHome() / "oarly/com.oarly.app.plist";
}

json readStore() {
    auto value = PlistFile::read(storeFile());
    // An unreadable file, or one that is not a dictionary, reads as empty, and the next set writes
    // a fresh dictionary in its place.
    if (!value || !value->is_object()) {
        return json::object();
    }
    return *value;
}

fs::path canonicalOrSelf(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(fs::absolute(p, ec), ec);
    // On any error the lexical form is used, so "a/./b" still equals "a/b" even when the path
    // can't be resolved.
    return ec ? p.lexically_normal() : out;
}

std::optional<fs::path> realHomeOverride;

// The real home comes from the test override, then the password database, then "/", and is
// compared with the HOME in use.
bool homeIsReal() {
    fs::path real;
    if (realHomeOverride) {
        real = *realHomeOverride;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        real = pw->pw_dir;
    } else {
        real = "/";
    }
    return sameFolder(real, Paths::home());
}

std::optional<json> get(const char* key) {
    json store = readStore();
    auto it = store.find(key);
    if (it == store.end()) {
        return std::nullopt;
    }
    return *it;
}

void set(const char* key, const std::optional<json>& value) {
    // Test mode with HOME pointing at the real home folder: the write is logged and dropped.
    if (appTestMode() && homeIsReal()) {
        LauncherLog::write(std::string("prefs: test mode with the real HOME; not saving ") + key);
        return;
    }
    json store = readStore();
    if (value) {
        // A missing value erases the key rather than storing null.
        store[key] = *value;
    } else {
        store.erase(key);
    }
    fs::path file = storeFile();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    auto bytes = PlistFile::toBinary(store);
    // If the conversion fails nothing is written, and the file keeps its old contents.
    if (!bytes) {
        return;
    }
    try {
        writeFileAtomically(file, *bytes);
    } catch (const fs::filesystem_error&) {
        // Best effort: the value is simply not stored.
    }
}

bool getBool(const char* key) {
    auto v = get(key);
    // A missing or non-boolean value reads as false.
    return v && v->is_boolean() && v->get<bool>();
}
} // namespace

void overrideRealHome(std::optional<fs::path> realHome) {
    realHomeOverride = std::move(realHome);
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    return canonicalOrSelf(a) == canonicalOrSelf(b);
}

fs::path storeFile() {
    if (appTestMode()) {
        return Paths::homeURL() / "Library/Preferences/com.oarly.app.plist";
    }
    return userDefaultsFile();
}

bool allowLAN() {
    return getBool("allowLAN");
}
void setAllowLAN(bool value) {
    set("allowLAN", json(value));
}

std::optional<int> lastPort() {
    auto v = get("lastPort");
    if (!v || !v->is_number_integer()) {
        return std::nullopt;
    }
    auto n = v->get<int64_t>();
    // A stored integer outside int range, such as 3000000000, reads as no port.
    if (n < INT_MIN || n > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(n);
}

void setLastPort(std::optional<int> value) {
    if (!value) {
        return;
    }
    set("lastPort", json(*value));
}

bool declinedMove() {
    return getBool("declinedMove");
}
void setDeclinedMove(bool value) {
    set("declinedMove", json(value));
}
} // namespace Prefs
