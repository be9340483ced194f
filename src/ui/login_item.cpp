/*
 * Manages the XDG autostart entry for the launcher. applicationEntry builds the text shared with
 * the menu entry, quoting the launcher path for the Exec key. registerEntry writes the file
 * atomically, and unregisterEntry deletes it. enabled reads the file back and treats it as on
 * unless its [Desktop Entry] group sets Hidden to true.
 */
#include "ui/login_item.h"

#include "core/paths.h"
#include "platform/atomic_file.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace LoginItem {
fs::path entryPath() {
    return Paths::configHome() / "autostart/com.oarly.app.desktop";
}

bool enabled() {
    std::ifstream in(entryPath());
    // A missing or unreadable file means the login item is off.
    if (!in) {
        return false;
    }
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        // Trailing carriage returns and spaces are dropped, so CRLF files and "Hidden=true " still
        // compare equal.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            // Tracks the current group, so Hidden keys in other groups, such as desktop actions,
            // are ignored.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // Prefix test, so "Hidden = true\r" matches: trimmed to "Hidden = true", the value " true"
        // loses its leading space and equals "true".
        if (inEntry && line.rfind("Hidden", 0) == 0) {
            auto eq = line.find('=');
            if (eq != std::string::npos) {
                std::string value = line.substr(eq + 1);
                value.erase(0, value.find_first_not_of(' '));
                if (value == "true") {
                    return false;
                }
            }
        }
    }
    // Any other Hidden value, or no Hidden key at all, counts as enabled.
    return true;
}

std::string quoteExecArgument(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // Inside the quotes these take a backslash, and the file format then doubles every
        // backslash: \" becomes \\", a literal backslash four of them.
        if (c == '"' || c == '`' || c == '$') {
            out += "\\\\";
        } else if (c == '\\') {
            out += "\\\\\\";
        }
        // A single % would start a field code in Exec, so it is written as %%.
        if (c == '%') {
            out += '%';
        }
        out += c;
    }
    return out + "\"";
}

std::string applicationEntry(const fs::path& launcher, const std::string& extraLines) {
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=oarly\n"
          << "Comment=Rowing coaching hub\n"
          << "Exec=" << quoteExecArgument(launcher.string()) << "\n"
          << "Terminal=false\n"
          << extraLines;
    return entry.str();
}

std::string entryText(const fs::path& launcher) {
    return applicationEntry(launcher, "X-GNOME-Autostart-enabled=true\n");
}

std::optional<std::string> registerEntry(const fs::path& launcher) {
    try {
        // The autostart folder may not exist yet on a fresh account.
        fs::create_directories(entryPath().parent_path());
        writeFileAtomically(entryPath(), entryText(launcher));
    } catch (const fs::filesystem_error& e) {
        return e.code().message();
    }
    return std::nullopt;
}

std::optional<std::string> unregisterEntry() {
    std::error_code ec;
    // Removing a file that is already gone sets no error, so unregistering twice succeeds.
    fs::remove(entryPath(), ec);
    if (ec) {
        return ec.message();
    }
    return std::nullopt;
}
} // namespace LoginItem
