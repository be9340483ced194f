#pragma once

#include <string>
#include <string_view>

// The text without white space and line breaks at either end.
inline std::string trimmed(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) {
        return "";
    }
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are not one;
// `invalidLength` is how many bytes a replacement character stands for (a valid prefix is one).
inline size_t utf8Sequence(std::string_view s, size_t i, size_t& invalidLength) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    invalidLength = 1;
    if (b < 0x80) {
        return 1;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            return 0;
        }
        const unsigned char c = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            return 0;
        }
        invalidLength = k + 1; // a valid prefix is replaced as one unit
    }
    return need + 1;
}

// True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
inline bool isValidUTF8(std::string_view s) {
    size_t invalidLength = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8Sequence(s, i, invalidLength);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}
