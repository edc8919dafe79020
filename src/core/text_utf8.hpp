// Decoded text written out as UTF-8, for text kept outside Python (a column's string buffer).
#pragma once

#include <cstddef>
#include <cstdint>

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
