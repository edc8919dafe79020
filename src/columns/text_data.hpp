// The memory of a text column in the Arrow string layout: offsets and one UTF-8 buffer, shared
// by the column, its slices and its exports, and freed by the last of them without the
// interpreter lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/text.hpp"

namespace telbit::columns {

struct TextData;

// Offsets are 32-bit while the UTF-8 buffer stays within their range, 64-bit beyond it.
inline constexpr std::size_t narrow_offsets_limit = std::numeric_limits<std::int32_t>::max();

[[nodiscard]] std::size_t text_count(const TextData* data) noexcept;
[[nodiscard]] bool text_wide_offsets(const TextData* data) noexcept;
[[nodiscard]] const void* text_offsets(const TextData* data) noexcept;  // count + 1 of them
[[nodiscard]] const std::uint8_t* text_chars(const TextData* data) noexcept;
// Where text i's bytes start and end in text_chars.
[[nodiscard]] std::size_t text_offset(const TextData* data, std::size_t i) noexcept;

// Another holder; one holder fewer, the memory freed with the last. Thread-safe, no interpreter
// lock needed: an export may be let go of from any thread.
void text_hold(TextData* data) noexcept;
void text_drop(TextData* data) noexcept;

// Fills a TextData one text after another. Every operation that can run out of memory says so
// by returning false; nothing here throws or needs the interpreter.
class TextBuilder {
public:
    TextBuilder() = default;
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    TextBuilder(TextBuilder&& other) noexcept;
    TextBuilder& operator=(TextBuilder&& other) noexcept;
    ~TextBuilder();

    // Room for `count` texts and, at first, `bytes` bytes of UTF-8 (it grows beyond them);
    // anything appended before is let go of.
    [[nodiscard]] bool start(std::size_t count, std::size_t bytes) noexcept;
    [[nodiscard]] bool append(const DecodedText& text) noexcept;
    [[nodiscard]] bool append_utf8(const std::uint8_t* bytes, std::size_t size) noexcept;
    [[nodiscard]] bool started() const noexcept { return data_ != nullptr; }
    // The finished data, held once, for the caller to hold on to; the builder is empty after.
    // Every one of the `count` texts must have been appended.
    [[nodiscard]] TextData* finish() noexcept;

private:
    [[nodiscard]] bool reserve(std::size_t more) noexcept;
    [[nodiscard]] bool record_end() noexcept;
    TextData* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t appended_ = 0;
};

}  // namespace telbit::columns
