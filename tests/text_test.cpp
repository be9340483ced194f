/*
 * Checks isValidUTF8 against a table of named byte strings, accepting well-formed text, including
 * the empty string, and rejecting each malformed form listed.
 */
#include "core/text.h"

#include <gtest/gtest.h>

TEST(Text, WellFormedUTF8) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII", "startup failed: disk full\n", true},
        {"two-byte", "caf\xc3\xa9", true},
        {"four-byte", "\xf0\x9f\x9a\xa3 rowing", true},
        {"Latin-1 byte", "caf\xe9", false},
        {"stray continuation", "\x80", false},
        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"cut short at the end", "euro \xe2\x82", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        // Streaming the case name into the failure message identifies which row failed.
        EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << c.name;
    }
}
