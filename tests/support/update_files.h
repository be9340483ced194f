#pragma once

#include "support/scratch_home.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace testsupport {
// Writes an update archive described by `layout` (see tests/update_archive.py), hostile
// entries included.
inline void makeArchive(const fs::path& out, const nlohmann::json& layout) {
    QProcess p;
    p.start("/usr/bin/python3",
            {OARLY_SOURCE_DIR "/tests/update_archive.py", QString::fromStdString(out.string()),
             QString::fromStdString(layout.dump())});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Every file or folder below `root` with this name: escaped archive entries show up here.
inline std::vector<fs::path> filesNamed(const fs::path& root, const std::string& name) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() == name) {
            found.push_back(e.path());
        }
    }
    return found;
}
} // namespace testsupport
