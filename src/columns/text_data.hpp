// The memory of a text column in the Arrow string layout: offsets and one UTF-8 buffer, shared
// by the column, its slices and its exports, and freed by the last of them without the
// interpreter lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "columns/arena.hpp"
#include "core/text.hpp"

namespace telbit::columns {

// Offsets are 32-bit while the UTF-8 buffer stays within their range, 64-bit beyond it.
inline constexpr std::size_t narrow_offsets_limit = std::numeric_limits<std::int32_t>::max();

// Both buffers lie in blocks of their own (arenas), which are kept for the next calls as the
// numeric columns' are, so that decoding archive after archive does not fault them in again.
struct TextData {
    std::atomic<std::size_t> holders{1};
    std::size_t count = 0;
    bool wide = false;  // 64-bit offsets
    Arena* offsets_block = nullptr;
    Arena* chars_block = nullptr;
    void* offsets = nullptr;  // count + 1 of them
    std::uint8_t* chars = nullptr;
    std::size_t size = 0;  // bytes of chars in use
};

// Where text i's bytes start (and text i - 1's end) in data.chars.
[[nodiscard]] inline std::size_t text_offset(const TextData& data, std::size_t i) noexcept {
    if (data.wide) return static_cast<std::size_t>(static_cast<const std::int64_t*>(data.offsets)[i]);
    return static_cast<std::size_t>(static_cast<const std::int32_t*>(data.offsets)[i]);
}

// Another holder; one holder fewer, the memory freed with the last. Thread-safe, no interpreter
// lock needed: an export may be let go of from any thread.
void text_hold(TextData* data) noexcept;
void text_drop(TextData* data) noexcept;

// Fills a TextData one text after another. Every operation that can run out of memory says so
// by returning false (or null); nothing here throws or needs the interpreter.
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
    // Where the next text's `bytes` bytes (at most) are to be written; null when the memory
    // cannot be had. Then `end_text` with the bytes it took.
    [[nodiscard]] std::uint8_t* room(std::size_t bytes) noexcept {
        if (bytes <= capacity_ - data_->size) return data_->chars + data_->size;
        return grow(bytes) ? data_->chars + data_->size : nullptr;
    }
    [[nodiscard]] bool end_text(std::size_t bytes) noexcept {
        data_->size += bytes;
        ++appended_;
        if (data_->wide || data_->size > narrow_offsets_limit) return end_wide_text();
        static_cast<std::int32_t*>(data_->offsets)[appended_] = static_cast<std::int32_t>(data_->size);
        return true;
    }
    [[nodiscard]] bool append(const DecodedText& text) noexcept;
    [[nodiscard]] bool append_utf8(const std::uint8_t* bytes, std::size_t size) noexcept;
    // The finished data, held once, for the caller to hold on to; the builder is empty after.
    // Every one of the `count` texts must have been appended.
    [[nodiscard]] TextData* finish() noexcept;

private:
    [[nodiscard]] bool grow(std::size_t more) noexcept;
    [[nodiscard]] bool end_wide_text() noexcept;
    TextData* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t appended_ = 0;
};

}  // namespace telbit::columns
