// The memory of a text column.
#include "columns/text_data.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "core/text_utf8.hpp"

namespace telbit::columns {

void text_hold(TextData* data) noexcept { data->holders.fetch_add(1, std::memory_order_relaxed); }

void text_drop(TextData* data) noexcept {
    if (data->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (data->offsets_block != nullptr) arena_drop(data->offsets_block);
    if (data->chars_block != nullptr) arena_drop(data->chars_block);
    delete data;
}

TextBuilder::TextBuilder(TextBuilder&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      appended_(std::exchange(other.appended_, 0)) {}

TextBuilder& TextBuilder::operator=(TextBuilder&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) text_drop(data_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        appended_ = std::exchange(other.appended_, 0);
    }
    return *this;
}

TextBuilder::~TextBuilder() {
    if (data_ != nullptr) text_drop(data_);
}

bool TextBuilder::start(std::size_t count, std::size_t bytes) noexcept {
    if (data_ != nullptr) text_drop(std::exchange(data_, nullptr));
    appended_ = 0;
    capacity_ = 0;
    if (count >= std::size_t{1} << 59) return false;  // more offsets than memory can hold
    auto* data = new (std::nothrow) TextData;
    if (data == nullptr) return false;
    data_ = data;  // let go of by the destructor from here on, whatever follows
    data->count = count;
    data->offsets_block = arena_new((count + 1) * sizeof(std::int32_t));
    data->chars_block = arena_new(bytes);
    if (data->offsets_block == nullptr || data->chars_block == nullptr) return false;
    data->offsets = arena_data(data->offsets_block);
    data->chars = arena_data(data->chars_block);
    capacity_ = bytes;
    static_cast<std::int32_t*>(data->offsets)[0] = 0;
    return true;
}

// A larger block for the text, the bytes so far copied over: rare, since the first block has
// room for every field's bytes, which is what ASCII and UTF-8 texts take.
bool TextBuilder::grow(std::size_t more) noexcept {
    std::size_t capacity = capacity_ + capacity_ / 2;
    if (capacity < data_->size + more) capacity = data_->size + more;
    Arena* block = arena_new(capacity);
    if (block == nullptr) return false;
    if (data_->size != 0) std::memcpy(arena_data(block), data_->chars, data_->size);
    arena_drop(std::exchange(data_->chars_block, block));
    data_->chars = arena_data(block);
    capacity_ = capacity;
    return true;
}

bool TextBuilder::end_wide_text() noexcept {
    if (!data_->wide) {
        // The text has outgrown 32-bit offsets: the ones so far are widened, once.
        Arena* block = arena_new((data_->count + 1) * sizeof(std::int64_t));
        if (block == nullptr) return false;
        auto* wide = reinterpret_cast<std::int64_t*>(arena_data(block));
        const auto* narrow = static_cast<const std::int32_t*>(data_->offsets);
        for (std::size_t i = 0; i < appended_; ++i) wide[i] = narrow[i];
        arena_drop(std::exchange(data_->offsets_block, block));
        data_->offsets = wide;
        data_->wide = true;
    }
    static_cast<std::int64_t*>(data_->offsets)[appended_] = static_cast<std::int64_t>(data_->size);
    return true;
}

bool TextBuilder::append(const DecodedText& text) noexcept {
    std::uint8_t* out = room(utf8_bound(text));
    return out != nullptr && end_text(write_utf8(text, out));
}

bool TextBuilder::append_utf8(const std::uint8_t* bytes, std::size_t size) noexcept {
    std::uint8_t* out = room(size);
    if (out == nullptr) return false;
    if (size != 0) std::memcpy(out, bytes, size);
    return end_text(size);
}

TextData* TextBuilder::finish() noexcept {
    // A first guess that was far too large (text fields of UTF-16 or UTF-32 hold fewer UTF-8
    // bytes than field bytes) is copied into a block of the right size, so the column does not
    // keep the rest.
    if (data_ != nullptr && capacity_ > (std::size_t{64} << 10) && data_->size < capacity_ / 2) {
        if (Arena* block = arena_new(data_->size); block != nullptr) {  // else kept as it is
            if (data_->size != 0) std::memcpy(arena_data(block), data_->chars, data_->size);
            arena_drop(std::exchange(data_->chars_block, block));
            data_->chars = arena_data(block);
        }
    }
    capacity_ = 0;
    appended_ = 0;
    return std::exchange(data_, nullptr);
}

}  // namespace telbit::columns
