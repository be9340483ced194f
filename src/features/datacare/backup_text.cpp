/*
 * Turns the hub's backup status into menu text. parseISO checks a zoned timestamp and converts it
 * to an instant. backupMenuText picks the newer of the local and folder backup dates,
 * lastBackupText words it as today, yesterday or N days ago by local calendar days, and a note is
 * added when the folder backup reports it can't be reached. daysFromCivil supplies the day numbers
 * for both the parse and the day count.
 */
#include "features/datacare/backup_text.h"

#include <ctime>
#include <filesystem>
#include <regex>

namespace {
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count in the previous year, so a leap day falls at the end of the
    // counted year. Check: (1970, 1, 1) gives y = 1969, era = 4, yoe = 369, doy = 306, doe =
    // 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// localtime_r uses the current time zone, which makes both formatting and day counting local.
std::tm local(Instant t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

std::string two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::optional<std::string> stringMember(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

const nlohmann::json* objectMember(const nlohmann::json* obj, const char* key) {
    if (obj == nullptr || !obj->is_object()) {
        return nullptr;
    }
    auto it = obj->find(key);
    return it != obj->end() && it->is_object() ? &*it : nullptr;
}
} // namespace

std::optional<Instant> parseISO(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    // Compiled once. Only this exact shape matches, so fractional seconds, a lowercase z or a
    // missing zone all fail.
    static const std::regex shape(
        R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):(\d{2})))");
    std::smatch m;
    if (!std::regex_match(*text, m, shape)) {
        return std::nullopt;
    }
    const int y = std::stoi(m[1]), mo = std::stoi(m[2]), d = std::stoi(m[3]);
    const int h = std::stoi(m[4]), mi = std::stoi(m[5]), s = std::stoi(m[6]);
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gets 29 days only in leap years: 2023-02-29 is rejected and 2024-02-29 accepted. A
    // leap second (60) is rejected.
    if (mo < 1 || mo > 12 || d < 1 || d > monthDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0) ||
        h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    int64_t offset = 0;
    if (m[7] != "Z") {
        const int oh = std::stoi(m[9]), om = std::stoi(m[10]);
        if (oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The offset is subtracted to reach UTC: "07:45:00+01:00" becomes 06:45 UTC.
        offset = (oh * 3600 + om * 60) * (m[8] == "-" ? -1 : 1);
    }
    const int64_t secs = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
    return Instant(std::chrono::seconds(secs));
}

DateFormatter formatter(const std::string& format) {
    return DateFormatter{format};
}

std::string DateFormatter::string(Instant when) const {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm tm = local(when);
    std::string out;
    // At each position longer tokens are tried first, so "MMM" is not read as "MM" then "M". Other
    // characters are copied one at a time, so "d MMM yyyy" gives "1 Mar 2026".
    for (size_t i = 0; i < format.size();) {
        // take moves i past the token only when it matches.
        auto take = [&](const char* token) {
            size_t n = std::char_traits<char>::length(token);
            if (format.compare(i, n, token) == 0) {
                i += n;
                return true;
            }
            return false;
        };
        if (take("yyyy")) {
            out += std::to_string(tm.tm_year + 1900);
        } else if (take("MMM")) {
            out += months[tm.tm_mon];
        } else if (take("MM")) {
            out += two(tm.tm_mon + 1);
        } else if (take("dd")) {
            out += two(tm.tm_mday);
        } else if (take("d")) {
            out += std::to_string(tm.tm_mday);
        } else if (take("HH")) {
            out += two(tm.tm_hour);
        } else if (take("mm")) {
            out += two(tm.tm_min);
        } else {
            out += format[i++];
        }
    }
    return out;
}

int calendarDaysBetween(Instant from, Instant to) {
    const std::tm a = local(from);
    const std::tm b = local(to);
    // Calendar days, not 24-hour spans: 23:50 to 00:10 on the next day counts as 1.
    return static_cast<int>(daysFromCivil(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday) -
                            daysFromCivil(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday));
}

std::string lastBackupText(const std::optional<std::string>& at, Instant now) {
    auto when = parseISO(at);
    if (!when) {
        return "Last backup: never";
    }
    const int days = calendarDaysBetween(*when, now);
    const std::string time = formatter("HH:mm").string(*when);
    // A negative count, meaning a date later than now, also reads as today.
    if (days < 1) {
        return "Last backup: today " + time;
    }
    if (days == 1) {
        return "Last backup: yesterday " + time;
    }
    return "Last backup: " + std::to_string(days) + " days ago";
}

std::string backupMenuText(const std::optional<nlohmann::json>& status, Instant now) {
    const nlohmann::json* root = status ? &*status : nullptr;
    const nlohmann::json* localObj = objectMember(root, "local");
    const nlohmann::json* folder = objectMember(root, "folder");
    std::optional<std::string> chosen;
    std::optional<Instant> chosenWhen;
    // Local is examined first, so it wins a tie.
    for (const nlohmann::json* obj : {localObj, folder}) {
        if (obj == nullptr) {
            continue;
        }
        auto at = stringMember(*obj, "at");
        if (!at) {
            continue;
        }
        auto when = parseISO(at);
        // An unparsable date counts as the most distant past; on a tie the first one stays.
        if (!chosen || (when && (!chosenWhen || *when > *chosenWhen))) {
            chosen = at;
            chosenWhen = when;
        }
    }
    std::string text = lastBackupText(chosen, now);
    // The note needs a folder path string and ok exactly false; a missing ok adds nothing.
    if (folder != nullptr && stringMember(*folder, "path")) {
        auto ok = folder->find("ok");
        if (ok != folder->end() && ok->is_boolean() && !ok->get<bool>()) {
            text += " \u00b7 folder not reachable";
        }
    }
    return text;
}

std::optional<std::string> backupFolderText(const std::optional<std::string>& path) {
    if (!path || path->empty()) {
        return std::nullopt;
    }
    std::filesystem::path p(*path);
    std::string name = p.filename().string();
    // A trailing slash leaves the file name empty, so "/Volumes/USB/" falls back to "USB".
    if (name.empty()) {
        name = p.parent_path().filename().string();
    }
    return "Backup folder: " + name + "/oarly backups";
}
