/*
 * Turns a downloaded update archive into a staged bundle. verifyArchive checks the length and
 * signature, unpackArchive extracts into the cycle folder, and the single top-level .app is
 * checked by stagedBundleRefusal against the installed bundle. Each failure becomes an UpdateError
 * with its own code and the underlying reason.
 */
#include "features/updates/update_stage.h"

#include "features/updates/bundle_swap.h"
#include "features/updates/update_errors.h"
#include "features/updates/update_unpack.h"
#include "features/updates/update_verify.h"

namespace fs = std::filesystem;

namespace {
UpdateError refusalError(const ArchiveRefusal& refusal) {
    // Unreadable archives, and any kind not listed, are reported as a failed download that keeps
    // the refusal's reason.
    switch (refusal.kind) {
    case ArchiveRefusal::Kind::badKey:
        return noKeyError(refusal.reason);
    case ArchiveRefusal::Kind::wrongLength:
        return updateError(UpdateErrorCode::wrongLength,
                           "The downloaded update has the wrong size.", refusal.reason);
    case ArchiveRefusal::Kind::badSignature:
        return updateError(UpdateErrorCode::badSignature, "The update's signature is not valid.",
                           refusal.reason);
    case ArchiveRefusal::Kind::unreadable:
        break;
    }
    return updateError(UpdateErrorCode::archiveDownload, "The update couldn't be downloaded.",
                       refusal.reason);
}

UpdateError badBundle(std::string reason) {
    return updateError(UpdateErrorCode::badBundle, "The update is not a valid copy of oarly.",
                       std::move(reason));
}
} // namespace

std::variant<StagedUpdate, UpdateError> stageUpdate(const UpdateItem& item, const fs::path& archive,
                                                    const fs::path& folder,
                                                    const std::string& publicKey,
                                                    const std::string& identifier,
                                                    const fs::path& installed) {
    if (auto refusal = verifyArchive(archive, item.length, item.signature, publicKey)) {
        return refusalError(*refusal);
    }
    const fs::path unpacked = folder / "unpacked";
    if (auto reason = unpackArchive(archive, unpacked)) {
        return updateError(UpdateErrorCode::unpack, "The update couldn't be unpacked.", *reason);
    }
    std::error_code ec;
    // The archive is removed once it is unpacked; a failure to remove it is ignored and does not
    // stop staging.
    fs::remove(archive, ec);
    // The archive holds exactly one bundle folder at its top.
    std::vector<fs::path> top;
    for (const auto& entry : fs::directory_iterator(unpacked, ec)) {
        top.push_back(entry.path());
    }
    if (ec || top.size() != 1 || top[0].extension() != ".app" ||
        !fs::is_directory(fs::symlink_status(top[0]))) {
        return badBundle("The archive must hold one .app folder and nothing else.");
    }
    if (auto reason = stagedBundleRefusal(top[0], identifier, item.version, installed)) {
        return badBundle(*reason);
    }
    return StagedUpdate{item, folder, top[0]};
}
