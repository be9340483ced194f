/*
 * Extracts a tar or zip update archive into a new folder with libarchive, refusing any entry that
 * could write or point outside that folder. Each entry header is read, described as an
 * ArchiveEntry and checked by archiveEntryRefusal on its stored name. It is then rewritten to an
 * absolute path under the canonical folder before libarchive writes it and copyData streams its
 * contents. After every entry is written, linkLeavingFolder checks the links once more as they
 * resolve on disk.
 */
#include "features/updates/update_unpack.h"

#include "features/updates/bundle_links.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {
// The name's components; nullopt when absolute or when any component is "..". Checked on the
// raw name: normalising first would hide a "..".
std::optional<std::vector<std::string>> components(std::string_view name) {
    // An empty name is refused along with absolute ones.
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (std::string_view part : pathParts(name)) {
        if (part == "..") {
            return std::nullopt;
        }
        parts.emplace_back(part);
    }
    return parts;
}

fs::path joined(const std::vector<std::string>& parts) {
    fs::path p;
    for (const auto& part : parts) {
        p /= part;
    }
    return p;
}

// Whether a relative symlink target, read from the link's folder, stays inside the root.
bool symlinkStaysInside(size_t linkDepth, std::string_view target) {
    // Walks the target from the link's folder depth, adding one per component and removing one per
    // "..". A link at A.app/Contents/x (depth 2) pointing to ../../y ends at 1 and passes, while
    // ../../../y drops below 0 and fails.
    if (target.empty() || target.front() == '/') {
        return false;
    }
    long depth = static_cast<long>(linkDepth);
    for (std::string_view part : pathParts(target)) {
        depth += part == ".." ? -1 : 1;
        if (depth < 0) {
            return false;
        }
    }
    return true;
}

bool isInside(const fs::path& path, const fs::path& root) {
    fs::path rel = path.lexically_relative(root);
    // A path equal to root gives "." and counts as inside; a path with no relative form from root
    // gives an empty result and does not.
    return !rel.empty() && *rel.begin() != "..";
}

using ReadPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string errorOf(archive* a, const std::string& fallback) {
    const char* s = archive_error_string(a);
    return s != nullptr ? std::string(s) : fallback;
}

ArchiveEntry describe(archive_entry* e) {
    ArchiveEntry entry;
    const char* name = archive_entry_pathname(e);
    entry.path = name != nullptr ? name : "";
    // A hard link is checked before the file type, since its entry can also carry a regular-file
    // type.
    if (const char* target = archive_entry_hardlink(e)) {
        entry.kind = ArchiveEntry::Kind::hardlink;
        entry.linkTarget = target;
        return entry;
    }
    switch (archive_entry_filetype(e)) {
    case AE_IFREG:
        entry.kind = ArchiveEntry::Kind::file;
        break;
    case AE_IFDIR:
        entry.kind = ArchiveEntry::Kind::directory;
        break;
    case AE_IFLNK:
        entry.kind = ArchiveEntry::Kind::symlink;
        entry.linkTarget = archive_entry_symlink(e) != nullptr ? archive_entry_symlink(e) : "";
        break;
    default:
        entry.kind = ArchiveEntry::Kind::other;
    }
    return entry;
}

std::optional<std::string> copyData(archive* in, archive* out) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) {
            return std::nullopt;
        }
        // Warnings are tolerated; only ARCHIVE_FAILED and ARCHIVE_FATAL, which lie below
        // ARCHIVE_WARN, stop the copy.
        if (r < ARCHIVE_WARN) {
            return errorOf(in, "unreadable data");
        }
        if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
            return errorOf(out, "cannot write data");
        }
    }
}

} // namespace

std::optional<std::string> archiveEntryRefusal(const ArchiveEntry& entry) {
    auto parts = components(entry.path);
    if (!parts) {
        return "absolute name or \"..\" component";
    }
    switch (entry.kind) {
    case ArchiveEntry::Kind::file:
    case ArchiveEntry::Kind::directory:
        return std::nullopt;
    case ArchiveEntry::Kind::symlink:
        // parts->size() - 1 is the depth of the link's folder; a link whose name has no parts is
        // refused, since it would stand for the root.
        if (parts->empty() || !symlinkStaysInside(parts->size() - 1, entry.linkTarget)) {
            return "symbolic link leading outside the archive";
        }
        return std::nullopt;
    case ArchiveEntry::Kind::hardlink: {
        auto target = components(entry.linkTarget);
        // A hard link's target is only checked for shape here; unpackArchive later requires it to
        // be an already extracted regular file inside the root.
        if (parts->empty() || !target || target->empty()) {
            return "hard link leading outside the archive";
        }
        return std::nullopt;
    }
    case ArchiveEntry::Kind::other:
        break;
    }
    return "not a file, folder or link";
}

std::optional<std::string> unpackArchive(const fs::path& archivePath, const fs::path& into) {
    std::error_code ec;
    // create_directory returns false without an error code when the folder exists, so an existing
    // folder is refused rather than reused.
    if (!fs::create_directory(into, ec)) {
        return "Can't create the folder " + into.string() + ": " +
               (ec ? ec.message() : "it exists");
    }
    // Entry names are rooted here; libarchive refuses to write through any symlink on the way,
    // so the folder's own path must have none.
    const fs::path root = fs::canonical(into, ec);
    if (ec) {
        return "Can't resolve " + into.string() + ": " + ec.message();
    }
    ReadPtr in(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_zip(in.get());
    // Any compression filter is accepted, but only the tar and zip formats; 64 * 1024 is the read
    // block size in bytes.
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return "The archive can't be opened: " + errorOf(in.get(), "unknown format");
    }
    WritePtr out(archive_write_disk_new(), archive_write_free);
    // Entries arrive here already rooted in the staging folder (absolute by construction), so
    // the absolute-name rule is applied to the names as stored, in archiveEntryRefusal.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    while (true) {
        archive_entry* e = nullptr;
        int r = archive_read_next_header(in.get(), &e);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r < ARCHIVE_WARN) {
            return "The archive is damaged: " + errorOf(in.get(), "unreadable entry");
        }
        const ArchiveEntry entry = describe(e);
        if (auto refusal = archiveEntryRefusal(entry)) {
            return "The archive entry \"" + entry.path + "\" was refused: " + *refusal + ".";
        }
        const fs::path rel = joined(*components(entry.path));
        if (rel.empty()) {
            continue; // "./", the extraction folder itself
        }
        // The stored name is replaced by an absolute path under the canonical root, so libarchive
        // writes the entry exactly there.
        archive_entry_set_pathname(e, (root / rel).c_str());
        if (entry.kind == ArchiveEntry::Kind::hardlink) {
            const fs::path target = root / joined(*components(entry.linkTarget));
            std::error_code lc;
            // canonical needs the target to exist, so a hard link can only name a file written by
            // an earlier entry; symlink_status on the unresolved path also refuses a target that
            // is itself a symbolic link.
            fs::path real = fs::canonical(target, lc);
            if (lc || !isInside(real, root) || !fs::is_regular_file(fs::symlink_status(target))) {
                return "The archive entry \"" + entry.path +
                       "\" was refused: hard link to something that is not a file of the archive.";
            }
            // The link target is rewritten to its absolute path under root, in the same way as the
            // entry's own name.
            archive_entry_set_hardlink(e, target.c_str());
        }
        if (archive_write_header(out.get(), e) < ARCHIVE_WARN) {
            return "Can't unpack \"" + entry.path + "\": " + errorOf(out.get(), "write failed");
        }
        if (auto err = copyData(in.get(), out.get())) {
            return "Can't unpack \"" + entry.path + "\": " + *err;
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return "Can't unpack \"" + entry.path + "\": " + errorOf(out.get(), "write failed");
        }
    }
    // archive_write_close can still fail, because libarchive applies some deferred attributes at
    // this point.
    if (archive_write_close(out.get()) < ARCHIVE_WARN) {
        return "Can't finish unpacking: " + errorOf(out.get(), "write failed");
    }
    // Every link as it resolves, through the links it meets: a chain of links that each looked
    // harmless on its own, or one that dangles now, cannot lead outside either.
    return linkLeavingFolder(root, "the update");
}
