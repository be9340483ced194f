/*
 * Pins the text helpers behind the data care screens. It covers parseISO's strict date-time
 * grammar, last-backup wording counted in local calendar days, and the backup menu line read from
 * a JSON status. It also covers the backup folder line, the restore summary and refusal texts, and
 * the export and diagnostics archive names. Each test runs a table of cases under SCOPED_TRACE, so
 * a failing row names itself. Every local-time expectation relies on the zone fixed below during
 * static initialisation.
 */
#include "features/datacare/backup_text.h"
#include "features/datacare/diagnostics.h"
#include "features/datacare/export_data.h"
#include "features/datacare/restore.h"

#include <ctime>
#include <gtest/gtest.h>

namespace {
// Every local time below is Berlin's: one hour ahead of UTC in winter, two from 29 March 2026
// at 02:00, when the clocks go forward.
const bool zoneSet = [] {
    // Runs during static initialisation, before any test; tzset makes the C library reread TZ, so
    // later local-time conversions follow the Berlin rules.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

// Throws rather than dereferencing an empty optional, so a mistyped fixture fails loudly instead
// of comparing against a meaningless instant.
Instant at(const std::string& iso) {
    auto t = parseISO(iso);
    if (!t) {
        throw std::invalid_argument("fixture is not a date: " + iso);
    }
    return *t;
}

// An absent value for the calls that take std::optional<std::string>.
std::optional<std::string> none;
} // namespace

TEST(ParseISO, InternetDateTimesWithAZoneOnly) {
    // An offset moves the instant the other way: +01:00 is 3600 seconds before the same wall time
    // in Z, and -05:30 is 19800 seconds after it. Rejected forms include fractional seconds, a
    // missing zone, 29 Feb in 2026 (while 2028's is accepted), hour 24, leading whitespace and
    // empty text.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"2026-03-01T07:45:00Z", 1772351100},
        {"2026-03-01T07:45:00+01:00", 1772351100 - 3600},
        {"2026-03-01T07:45:00-05:30", 1772351100 + 5 * 3600 + 1800},
        {"2028-02-29T00:00:00Z", 1835395200},
        {"2026-03-01T07:45:00.250Z", std::nullopt}, // fractional seconds
        {"2026-03-01T07:45:00", std::nullopt},      // no zone
        {"2026-03-01", std::nullopt},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-03-01T24:00:00Z", std::nullopt},
        {" 2026-03-01T07:45:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parseISO(std::string(text));
        ASSERT_EQ(parsed.has_value(), seconds.has_value());
        if (parsed) {
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch())
                          .count(),
                      *seconds);
        }
    }
    // The optional overload with no value also yields no instant.
    EXPECT_FALSE(parseISO(none));
}

TEST(LastBackupText, CalendarDaysInTheLocalZone) {
    struct Case {
        const char* what;
        std::optional<std::string> backup;
        const char* now;
        const char* text;
    };
    // Days count between local calendar dates, not 24-hour blocks: 27 Feb 23:00 to 1 Mar 01:00 is
    // 26 hours yet "2 days ago". A backup later than now, even on the next date, reads as today.
    // Text that parseISO rejects counts as no backup.
    const Case cases[] = {
        {"no backup", std::nullopt, "2026-03-01T12:00:00+01:00", "Last backup: never"},
        {"not a date", "yesterday", "2026-03-01T12:00:00+01:00", "Last backup: never"},
        {"fractional seconds", "2026-03-01T08:00:00.5+01:00", "2026-03-01T12:00:00+01:00",
         "Last backup: never"},
        {"earlier today", "2026-03-01T08:05:00Z", "2026-03-01T17:00:00+01:00",
         "Last backup: today 09:05"},
        {"yesterday 23:50 seen at 00:05", "2026-02-28T22:50:00Z", "2026-02-28T23:05:00Z",
         "Last backup: yesterday 23:50"},
        {"two calendar days, 26 hours", "2026-02-27T23:00:00+01:00", "2026-03-01T01:00:00+01:00",
         "Last backup: 2 days ago"},
        {"a week", "2026-02-22T12:00:00+01:00", "2026-03-01T11:00:00+01:00",
         "Last backup: 7 days ago"},
        {"later today (clock skew)", "2026-03-01T20:00:00+01:00", "2026-03-01T10:00:00+01:00",
         "Last backup: today 20:00"},
        {"tomorrow (clock skew)", "2026-03-02T06:00:00+01:00", "2026-03-01T10:00:00+01:00",
         "Last backup: today 06:00"},
        {"another zone in the text", "2026-03-01T07:45:00-05:00", "2026-03-01T22:00:00+01:00",
         "Last backup: today 13:45"},
        {"the 23-hour day of the change", "2026-03-29T00:30:00+01:00", "2026-03-29T23:45:00+02:00",
         "Last backup: today 00:30"},
        {"yesterday across the change", "2026-03-29T10:00:00+02:00", "2026-03-30T09:00:00+02:00",
         "Last backup: yesterday 10:00"},
        {"two days across the change", "2026-03-28T23:30:00+01:00", "2026-03-30T00:10:00+02:00",
         "Last backup: 2 days ago"},
        {"summer time shown", "2026-03-29T01:30:00Z", "2026-03-29T12:00:00+02:00",
         "Last backup: today 03:30"},
    };
    // Traced example: 01:30Z on 29 March falls after the 02:00 local change, so it shows at +02:00
    // as 03:30. The 23-hour day of the change still counts as one date.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lastBackupText(c.backup, at(c.now)), c.text);
    }
}

TEST(BackupMenuText, LaterOfTheTwoCopiesAndTheReachableMark) {
    const Instant now = at("2026-03-01T12:00:00+01:00");
    // The later parseable "at" of local and folder wins. An "at" that is a number, or a folder
    // given as a bare string, yields "never". The unreachable mark needs both a folder path and ok
    // as the boolean false; a missing path, the string "false" or true add nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "Last backup: never"},
        {"[]", "Last backup: never"},
        {R"({"local": {"at": "2026-02-27T10:00:00+01:00"},
             "folder": {"at": "2026-03-01T09:15:00+01:00", "path": "/media/stick"}})",
         "Last backup: today 09:15"},
        {R"({"local": {"at": "2026-03-01T08:00:00+01:00"}, "folder": {"at": "soon"}})",
         "Last backup: today 08:00"},
        {R"({"local": {"at": "soon"}, "folder": {"at": "2026-02-28T21:00:00+01:00"}})",
         "Last backup: yesterday 21:00"},
        {R"({"local": {"at": "2026-03-01T11:00:00+01:00"},
             "folder": {"at": "2026-03-01T07:00:00+01:00"}})",
         "Last backup: today 11:00"},
        {R"({"local": {"at": 1772351100}, "folder": "2026-03-01T07:00:00+01:00"})",
         "Last backup: never"},
        {R"({"folder": {"path": "/media/stick", "ok": false}})",
         "Last backup: never \u00b7 folder not reachable"},
        {R"({"local": {"at": "2026-03-01T08:00:00+01:00"},
             "folder": {"path": "/media/stick", "ok": false}})",
         "Last backup: today 08:00 \u00b7 folder not reachable"},
        {R"({"folder": {"ok": false}})", "Last backup: never"},
        {R"({"folder": {"path": "/media/stick"}})", "Last backup: never"},
        {R"({"folder": {"path": "/media/stick", "ok": "false"}})", "Last backup: never"},
        {R"({"folder": {"path": "/media/stick", "ok": true}})", "Last backup: never"},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(backupMenuText(nlohmann::json::parse(status), now), text);
    }
    EXPECT_EQ(backupMenuText(std::nullopt, now), "Last backup: never");
}

TEST(BackupFolderText, NamesTheFolderTheHubWritesInto) {
    // An absent or empty path gives no line. Otherwise the last path component, ignoring a
    // trailing slash, is shown followed by the fixed subfolder name.
    EXPECT_EQ(backupFolderText(none), std::nullopt);
    EXPECT_EQ(backupFolderText(std::string()), std::nullopt);
    EXPECT_EQ(backupFolderText(std::string("/Volumes/COACH USB")),
              "Backup folder: COACH USB/oarly backups");
    EXPECT_EQ(backupFolderText(std::string("/media/coach/stick/")),
              "Backup folder: stick/oarly backups");
}

TEST(RestoreSummary, DateAndCounts) {
    struct Case {
        std::optional<std::string> created;
        int64_t athletes;
        int64_t sessions;
        const char* text;
    };
    // Created times show in local time: 17:40Z on 3 Mar is 18:40, and 23:30Z on 31 Dec rolls into
    // 1 Jan 2027. Counts take the singular only at exactly 1.
    const Case cases[] = {
        {"2026-03-03T17:40:00Z", 12, 1, "3 Mar 2026, 18:40 \u00b7 12 athletes \u00b7 1 session"},
        {std::nullopt, 1, 0, "Unknown date \u00b7 1 athlete \u00b7 0 sessions"},
        {"2026-03-03T17:40:00.5Z", 2, 2, "Unknown date \u00b7 2 athletes \u00b7 2 sessions"},
        {"3 March", 0, 1, "Unknown date \u00b7 0 athletes \u00b7 1 session"},
        {"2026-12-31T23:30:00Z", 1, 3, "1 Jan 2027, 00:30 \u00b7 1 athlete \u00b7 3 sessions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(restoreSummary(c.created, c.athletes, c.sessions), c.text);
    }
}

TEST(RestoreRefusal, LastLineForTheCoachClassForTheLog) {
    struct Case {
        int32_t status;
        const char* err;
        const char* log;
        const char* alert;
    };
    const char* general = "The restore didn't finish. See Show logs.";
    // For status 2 the alert is the last non-blank stderr line, with CR and blank lines trimmed,
    // and the log names only the status; whitespace-only stderr gives the general alert. Other
    // statuses always get the general alert, and the log adds the name before the colon on the
    // last stderr line, so "::KeyError: 'x'" gives "KeyError".
    const Case cases[] = {
        {2, "not a usable backup: schema 9\n", "restore: refused (status 2)",
         "not a usable backup: schema 9"},
        {2, "checking the backup\r\nthe data folder is not a folder\n\n",
         "restore: refused (status 2)", "the data folder is not a folder"},
        {2, " \n\t", "restore: refused (status 2)", general},
        {1,
         "Traceback (most recent call last):\n  File \"x.py\", line 3, in <module>\n"
         "sqlite3.DatabaseError: file is not a database\n",
         "restore: refused (status 1): sqlite3.DatabaseError", general},
        {9, "::KeyError: 'x'", "restore: refused (status 9): KeyError", general},
        {-1, "", "restore: refused (status -1): ", general},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        RestoreRefusal r = restoreRefusal(c.status, c.err);
        EXPECT_EQ(r.logLine, c.log);
        EXPECT_EQ(r.alert, c.alert);
    }
}

TEST(ArchiveNames, LocalDateAndMinute) {
    // 00:30 on 2 March in Berlin is still 1 March in UTC.
    EXPECT_EQ(exportName(at("2026-03-01T23:30:00+01:00")), "oarly-export-2026-03-01.zip");
    // 23:30 at +01:00 is still 1 March locally, while 23:30Z is 00:30 on 2 March locally, and the
    // name follows the local date.
    EXPECT_EQ(exportName(at("2026-03-01T23:30:00Z")), "oarly-export-2026-03-02.zip");
    // Diagnostics names add the local hour and minute and drop seconds, so 09:05:59 still gives
    // 0905. 16:42Z in July is 18:42 under summer time.
    EXPECT_EQ(diagnosticsName(at("2026-03-01T09:05:00+01:00")),
              "oarly-diagnostics-2026-03-01-0905.zip");
    EXPECT_EQ(diagnosticsName(at("2026-03-01T09:05:59+01:00")),
              "oarly-diagnostics-2026-03-01-0905.zip");
    EXPECT_EQ(diagnosticsName(at("2026-03-01T23:30:00Z")), "oarly-diagnostics-2026-03-02-0030.zip");
    EXPECT_EQ(diagnosticsName(at("2026-07-01T16:42:00Z")), "oarly-diagnostics-2026-07-01-1842.zip");
}
