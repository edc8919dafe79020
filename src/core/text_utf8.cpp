// Decoded text written out as UTF-8.
#include "core/text_utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/codecs.hpp"

#include "core/utf8.hpp"

namespace telbit {

// The bound is the worst case for each form: a Latin-1 byte at or above 0x80 takes two UTF-8
// bytes, and a code point takes at most four. A form outside the switch gives 0.
std::size_t utf8_bound(const DecodedText& text) noexcept {
    switch (text.form) {
        case TextForm::ascii:
        case TextForm::utf8: return text.bytes.size();
        case TextForm::latin1: return 2 * text.bytes.size();
        case TextForm::utf32: return 4 * text.code_points.size();
    }
    return 0;
}

// Returns the exact count written. For ASCII and UTF-8 this equals utf8_bound; for the other forms
// it may be less.
std::size_t write_utf8(const DecodedText& text, std::uint8_t* out) noexcept {
    switch (text.form) {
        case TextForm::ascii:
        case TextForm::utf8:
            // An empty span may have no data pointer, which memcpy must not be given.
            if (!text.bytes.empty()) std::memcpy(out, text.bytes.data(), text.bytes.size());
            return text.bytes.size();
        case TextForm::latin1: {
            // Most single-byte text is ASCII for long runs: those are copied as they stand.
            std::size_t written = 0;
            ByteSpan rest = text.bytes;
            while (!rest.empty()) {
                // The leading run that first_non_ascii reports is copied in one memcpy. The byte
                // after it is then encoded on its own.
                const std::size_t plain = first_non_ascii(rest);
                if (plain != 0) std::memcpy(out + written, rest.data(), plain);
                written += plain;
                rest = rest.subspan(plain);
                // Without this break, a text that ends in an ASCII run would read rest[0] past its
                // end.
                if (rest.empty()) break;
                // One byte at or above 0x80 becomes two. For example, 0xE9 gives 0xC0|3 = 0xC3,
                // then 0x80|0x29 = 0xA9.
                out[written++] = static_cast<std::uint8_t>(0xC0 | (rest[0] >> 6));
                out[written++] = static_cast<std::uint8_t>(0x80 | (rest[0] & 0x3F));
                rest = rest.subspan(1);
            }
            return written;
        }
        case TextForm::utf32: {
            std::size_t written = 0;
            for (const char32_t c : text.code_points) {
                // The thresholds choose one to four bytes. For example, U+20AC takes the
                // three-byte branch: 0xE0|2, 0x80|0x02, 0x80|0x2C, which is E2 82 AC.
                if (c < 0x80) {
                    out[written++] = static_cast<std::uint8_t>(c);
                } else if (c < 0x800) {
                    out[written++] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
                    out[written++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    out[written++] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
                    out[written++] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
                    out[written++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
                } else {
                    out[written++] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
                    out[written++] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
                    out[written++] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
                    out[written++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
                }
            }
            return written;
        }
    }
    return 0;
}

bool ascii_reads_as_itself(const Codec& codec) noexcept {
    // The match is on the name alone, so a codec outside these five never takes the byte-copy
    // path.
    static constexpr std::array<std::string_view, 5> names = {"utf8", "us_ascii", "latin1", "iso_8859_1", "windows_1252"};
    return std::find(names.begin(), names.end(), codec.name) != names.end();
}

}  // namespace telbit
