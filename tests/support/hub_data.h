#pragma once

#include "support/scratch_home.h"

#include <cstdlib>
#include <string>

namespace testsupport {
// The stand-in hub reads its test behaviours from this file in its data folder at start.
inline void writeHubHooks(const fs::path& dataDir, const std::string& json) {
    writeFile(dataDir / "devhub-test.json", json);
}

// A database whose schema version the stand-in hub refuses (1: too old to upgrade, 9: newer).
inline void writeHubDatabase(const fs::path& dataDir, int userVersion) {
    fs::create_directories(dataDir);
    std::string cmd = "/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                      "c.executescript('CREATE TABLE athletes(id); CREATE TABLE sessions(id); "
                      "PRAGMA user_version=" +
                      std::to_string(userVersion) + ";'); c.commit()\" '" +
                      (dataDir / "oarly.sqlite").string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        throw std::runtime_error("cannot write the test database");
    }
}
} // namespace testsupport
