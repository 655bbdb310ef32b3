#pragma once
// Columns of text tables, by characters rather than bytes: names beyond ASCII
// (UTF-8, as the tool writes all text) take one column a character.

#include <string>
#include <string_view>

namespace sim {

// The characters of UTF-8 text: every byte but the continuation bytes.
inline std::size_t TextWidth(std::string_view text) {
    std::size_t width = 0;
    for (unsigned char c : text)
        width += (c & 0xC0) != 0x80;
    return width;
}

// The text, then spaces up to `width` characters.
inline std::string PadRight(std::string_view text, std::size_t width) {
    std::string out(text);
    for (auto w = TextWidth(text); w < width; ++w)
        out += ' ';
    return out;
}

} // namespace sim
