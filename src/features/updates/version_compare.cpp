/*
 * Turns dotted decimal version strings into lists of numbers and compares two versions part by
 * part, treating missing parts of the shorter one as zero.
 */
#include "features/updates/version_compare.h"

#include <algorithm>

std::optional<std::vector<uint64_t>> parseVersion(std::string_view text) {
    // Surrounding blanks come from hand-written feeds and plists; they carry no meaning.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::vector<uint64_t> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // An empty part ("1..2", or a trailing "1.") or any non-digit refuses the whole text. At
        // most 18 digits keeps each value below 10^18, so the accumulation cannot overflow
        // uint64_t. Leading zeros are accepted, so "1.01" equals "1.1".
        if (part.empty() || part.size() > 18 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        uint64_t value = 0;
        for (char c : part) {
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
    auto pa = parseVersion(a);
    auto pb = parseVersion(b);
    if (!pa || !pb) {
        return std::nullopt;
    }
    size_t n = std::max(pa->size(), pb->size());
    for (size_t i = 0; i < n; ++i) {
        uint64_t x = i < pa->size() ? (*pa)[i] : 0;
        uint64_t y = i < pb->size() ? (*pb)[i] : 0;
        if (x != y) {
            // Example: "1.10" against "1.9" parses to {1,10} and {1,9}; the second parts differ
            // and 10 > 9, giving 1.
            return x < y ? -1 : 1;
        }
    }
    return 0;
}
