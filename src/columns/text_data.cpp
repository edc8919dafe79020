// The memory of a text column.
#include "columns/text_data.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/text_utf8.hpp"

namespace telbit::columns {

// The buffers come from malloc, so that growing the UTF-8 buffer can be a realloc, which for a
// large block remaps its pages instead of copying them.
struct TextData {
    std::atomic<std::size_t> holders{1};
    std::size_t count = 0;
    bool wide = false;
    void* offsets = nullptr;
    std::uint8_t* chars = nullptr;
    std::size_t size = 0;  // bytes of chars in use
};

std::size_t text_count(const TextData* data) noexcept { return data->count; }
bool text_wide_offsets(const TextData* data) noexcept { return data->wide; }
const void* text_offsets(const TextData* data) noexcept { return data->offsets; }
const std::uint8_t* text_chars(const TextData* data) noexcept { return data->chars; }

std::size_t text_offset(const TextData* data, std::size_t i) noexcept {
    if (data->wide) return static_cast<std::size_t>(static_cast<const std::int64_t*>(data->offsets)[i]);
    return static_cast<std::size_t>(static_cast<const std::int32_t*>(data->offsets)[i]);
}

void text_hold(TextData* data) noexcept { data->holders.fetch_add(1, std::memory_order_relaxed); }

void text_drop(TextData* data) noexcept {
    if (data->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::free(data->offsets);
    std::free(data->chars);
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
    if (count >= std::size_t{1} << 59) return false;  // more offsets than memory can hold
    auto* data = new (std::nothrow) TextData;
    if (data == nullptr) return false;
    data->count = count;
    data->offsets = std::malloc((count + 1) * sizeof(std::int32_t));
    // A buffer of at least one byte: a text column always has a data pointer, even when empty.
    capacity_ = bytes == 0 ? 1 : bytes;
    data->chars = static_cast<std::uint8_t*>(std::malloc(capacity_));
    data_ = data;  // let go of by the destructor from here on, whatever follows
    appended_ = 0;
    if (data->offsets == nullptr || data->chars == nullptr) return false;
    static_cast<std::int32_t*>(data->offsets)[0] = 0;
    return true;
}

bool TextBuilder::reserve(std::size_t more) noexcept {
    if (more <= capacity_ - data_->size) return true;
    std::size_t capacity = capacity_ + capacity_ / 2;
    if (capacity < data_->size + more) capacity = data_->size + more;
    void* grown = std::realloc(data_->chars, capacity);
    if (grown == nullptr) return false;
    data_->chars = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
    return true;
}

bool TextBuilder::record_end() noexcept {
    const std::size_t end = data_->size;
    ++appended_;
    if (!data_->wide && end > narrow_offsets_limit) {
        // The text has outgrown 32-bit offsets: the ones so far are widened, once.
        auto* wide = static_cast<std::int64_t*>(std::malloc((data_->count + 1) * sizeof(std::int64_t)));
        if (wide == nullptr) return false;
        const auto* narrow = static_cast<const std::int32_t*>(data_->offsets);
        for (std::size_t i = 0; i < appended_; ++i) wide[i] = narrow[i];
        std::free(data_->offsets);
        data_->offsets = wide;
        data_->wide = true;
    }
    if (data_->wide) {
        static_cast<std::int64_t*>(data_->offsets)[appended_] = static_cast<std::int64_t>(end);
    } else {
        static_cast<std::int32_t*>(data_->offsets)[appended_] = static_cast<std::int32_t>(end);
    }
    return true;
}

bool TextBuilder::append(const DecodedText& text) noexcept {
    if (!reserve(utf8_bound(text))) return false;
    data_->size += write_utf8(text, data_->chars + data_->size);
    return record_end();
}

bool TextBuilder::append_utf8(const std::uint8_t* bytes, std::size_t size) noexcept {
    if (!reserve(size)) return false;
    if (size != 0) std::memcpy(data_->chars + data_->size, bytes, size);
    data_->size += size;
    return record_end();
}

TextData* TextBuilder::finish() noexcept {
    // What the first guess of the size left over is given back when it is more than a little.
    if (data_ != nullptr && capacity_ - data_->size > data_->size / 8 + 4096) {
        void* trimmed = std::realloc(data_->chars, data_->size == 0 ? 1 : data_->size);
        if (trimmed != nullptr) data_->chars = static_cast<std::uint8_t*>(trimmed);  // else kept as it was
    }
    capacity_ = 0;
    appended_ = 0;
    return std::exchange(data_, nullptr);
}

}  // namespace telbit::columns
