// Decoded text written out as UTF-8, for text kept outside Python (a column's string buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

namespace telbit {

// The most bytes write_utf8 can write for `text`: its exact size for ASCII and UTF-8, an upper
// bound for the forms that need converting.
[[nodiscard]] std::size_t utf8_bound(const DecodedText& text) noexcept;

// Write `text` as UTF-8 at `out`, which has room for utf8_bound(text) bytes; returns how many
// it wrote. Code points are Unicode scalar values (the decoders refuse surrogates), so every
// text has a well-formed UTF-8 form.
std::size_t write_utf8(const DecodedText& text, std::uint8_t* out) noexcept;

}  // namespace telbit

namespace telbit {

struct Codec;

// Whether the codec decodes any field of ASCII bytes to those same characters: UTF-8 and the
// single-byte encodings (windows_1252 looks for byte order marks first, which are not ASCII).
// For these a column can copy an ASCII field's bytes as its UTF-8 text.
[[nodiscard]] bool ascii_reads_as_itself(const Codec& codec) noexcept;

// Copy `size` bytes; whether all of them are ASCII. A word at a time, with no call for small
// fields: it runs once per text.
[[nodiscard]] inline bool copy_if_ascii(const std::uint8_t* from, std::size_t size, std::uint8_t* to) noexcept {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, sizeof word);  // memcpy: no unaligned or aliasing reads
        std::memcpy(to + i, &word, sizeof word);
        high |= word;
    }
    for (; i < size; ++i) {
        to[i] = from[i];
        high |= from[i];
    }
    return (high & 0x8080808080808080ULL) == 0;
}

// The same, the bytes taken end for end (a little-endian text field).
[[nodiscard]] inline bool copy_reversed_if_ascii(const std::uint8_t* from, std::size_t size, std::uint8_t* to) noexcept {
    std::uint8_t high = 0;
    for (std::size_t i = 0; i < size; ++i) {
        to[i] = from[size - 1 - i];
        high |= to[i];
    }
    return (high & 0x80) == 0;
}

}  // namespace telbit
