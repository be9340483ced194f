/*
 * Checks that no symbolic link inside a folder leads out of it. linkLeavingFolder walks the tree
 * and, for each link, resolves its target from the link's own folder with resolveInside. That
 * function splits names with pathParts, climbs on "..", and follows each link it meets
 * recursively, counting steps over the whole chain so loops end.
 */
#include "features/updates/bundle_links.h"

namespace fs = std::filesystem;

std::vector<std::string_view> pathParts(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // For example "a//./b/" yields "a" and "b": empty and "." parts are skipped, and when start
    // reaches the end the empty tail is dropped.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string_view part =
            name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return parts;
}

namespace {
using Parts = std::vector<std::string>;

// Longer chains than this are treated as leading outside, as the kernel gives up on loops.
constexpr int maxLinkSteps = 40;

fs::path under(const fs::path& root, const Parts& parts) {
    fs::path p = root;
    for (const auto& part : parts) {
        p /= part;
    }
    return p;
}

// Follows `target` from the folder `from` (parts below root); nullopt when it leaves root.
std::optional<Parts> resolveInside(const fs::path& root, Parts from, std::string_view target,
                                   int& steps) {
    if (target.empty() || target.front() == '/') {
        return std::nullopt;
    }
    for (const std::string_view part : pathParts(target)) {
        if (part == "..") {
            // A ".." at the top of root would leave it.
            if (from.empty()) {
                return std::nullopt;
            }
            from.pop_back();
            continue;
        }
        from.emplace_back(part);
        std::error_code ec;
        const fs::path here = under(root, from);
        // A part that is not a link, or does not exist yet, stays as named and the walk goes on.
        if (!fs::is_symlink(fs::symlink_status(here, ec))) {
            continue;
        }
        if (++steps > maxLinkSteps) {
            return std::nullopt;
        }
        const std::string next = fs::read_symlink(here, ec).string();
        if (ec) {
            return std::nullopt;
        }
        // The link is replaced by its target, which is read relative to the folder holding the
        // link.
        from.pop_back();
        auto resolved = resolveInside(root, std::move(from), next, steps);
        if (!resolved) {
            return std::nullopt;
        }
        from = std::move(*resolved);
    }
    return from;
}
} // namespace

std::optional<std::string> linkLeavingFolder(const fs::path& root, const std::string& what) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code lc;
        if (!it->is_symlink(lc)) {
            continue;
        }
        const fs::path relative = it->path().lexically_relative(root);
        Parts folder;
        for (const auto& part : relative.parent_path()) {
            folder.push_back(part.string());
        }
        int steps = 0;
        const std::string target = fs::read_symlink(it->path(), lc).string();
        // A link whose target can't be read is reported the same way as one that leaves.
        if (lc || !resolveInside(root, folder, target, steps)) {
            return "The link \"" + relative.string() + "\" leads outside " + what + ".";
        }
    }
    // An iteration error ends the loop, so a walk cut short lands here instead of passing.
    if (ec) {
        return "Can't read " + what + ": " + ec.message();
    }
    return std::nullopt;
}
