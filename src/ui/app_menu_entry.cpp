/*
 * Keeps the desktop menu entry, its icon and an enabled autostart entry in step with one bundle.
 * Each file is rewritten only when its current bytes differ from the wanted text. keepCurrent
 * reports filesystem_error codes as text, and the files written before a failure stay written.
 */
#include "ui/app_menu_entry.h"

#include "core/paths.h"
#include "platform/atomic_file.h"
#include "ui/login_item.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace AppMenuEntry {
namespace {
std::string contents(const fs::path& file) {
    // A missing or unreadable file gives an empty string, so keep treats it as different and
    // writes it.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes `text` unless the file holds it already.
void keep(const fs::path& file, const std::string& text) {
    // Writing only on a difference avoids touching files on every start when nothing changed.
    if (contents(file) == text) {
        return;
    }
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, text);
}
} // namespace

fs::path entryPath() {
    return Paths::dataHome() / "applications/com.oarly.app.desktop";
}

fs::path iconPath() {
    return Paths::dataHome() / "icons/hicolor/scalable/apps/com.oarly.app.svg";
}

std::string entryText(const fs::path& launcher) {
    return LoginItem::applicationEntry(launcher,
                                       "Icon=com.oarly.app\nCategories=Education;Sports;\n");
}

std::optional<std::string> keepCurrent(const fs::path& bundle) {
    const fs::path launcher = bundle / "Contents/MacOS/oarly";
    try {
        const std::string icon = contents(bundle / "Contents/Resources/oarly-tray.svg");
        // A bundle without the SVG gives an empty string, and the existing icon is left as it is.
        if (!icon.empty()) {
            keep(iconPath(), icon);
        }
        keep(entryPath(), entryText(launcher));
        // A disabled login item is not recreated, so switching it off survives the next start.
        if (LoginItem::enabled()) {
            keep(LoginItem::entryPath(), LoginItem::entryText(launcher));
        }
    } catch (const fs::filesystem_error& e) {
        return e.code().message();
    }
    return std::nullopt;
}
} // namespace AppMenuEntry
