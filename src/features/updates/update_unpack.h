#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// One entry as an archive names it, before anything is written.
struct ArchiveEntry {
    enum class Kind { file, directory, symlink, hardlink, other };
    std::string path;
    Kind kind = Kind::file;
    std::string linkTarget; // symlink: as stored; hardlink: an archive path
};

// Why an entry must not be extracted: an absolute name, a ".." component, a link whose target
// leaves the extraction folder, or anything but a file, folder or link. nullopt when it may.
std::optional<std::string> archiveEntryRefusal(const ArchiveEntry& entry);

// Extracts a tar (any compression) or zip archive into `into`, which must not exist yet and is
// created. The first refused entry stops the extraction. nullopt on success, else the reason;
// on failure `into` may hold part of the archive and is the caller's to remove.
std::optional<std::string> unpackArchive(const std::filesystem::path& archive,
                                         const std::filesystem::path& into);
