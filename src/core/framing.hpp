// Framing: the packets of a stream found one after another by each one's length field, with
// the faults that end framing (or that it resynchronises after), as values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/kernels.hpp"

namespace telbit {

// The keys framing accepts, by their words.
class KnownKeys {
public:
    explicit KnownKeys(std::vector<std::uint64_t> words);
    [[nodiscard]] bool contains(std::uint64_t word) const noexcept {
        if (word < small_.size()) return small_[word];
        return word >= small_.size() && std::binary_search(large_.begin(), large_.end(), word);
    }

private:
    std::vector<bool> small_;           // a bit per word below 65536, for the usual small keys
    std::vector<std::uint64_t> large_;  // the others, sorted
};

enum class OnFault : std::uint8_t { raise, stop, resync };

struct FramingRules {
    KernelField length;
    std::int64_t length_adjust = 0;
    bool has_key = false;
    KernelField key;
    std::uint64_t header = 0;          // the bytes up to the end of the later of the two fields
    const KnownKeys* known = nullptr;  // null: every key is known
    OnFault on_fault = OnFault::raise;
};

// A packet's size, its length field's value plus the adjustment, held exactly: it may be
// negative, or pass 2^64.
struct PacketSize {
    bool negative = false;
    bool past_64_bits = false;  // the size is magnitude + 2^64
    std::uint64_t magnitude = 0;

    [[nodiscard]] std::string text() const;
};

struct Fault {
    enum class Kind : std::uint8_t { none, header, short_length, unknown_key, past_end, length_refused, key_refused };
    Kind kind = Kind::none;
    std::uint64_t index = 0;   // the packet's index among those framed
    std::uint64_t at = 0;      // its first byte
    std::uint64_t remain = 0;  // the bytes from there to the end of the data
    std::uint64_t header = 0;
    PacketSize size;
    std::uint64_t key = 0;     // the key's word, for an unknown key
    bool key_signed = false;

    // The fault's text; for a refused field, the caller has the codec's own error to tell.
    [[nodiscard]] std::string text() const;
};

// An array of words that grows in place (by realloc, which moves no bytes of a large block on
// systems that remap pages) and is handed over as a block of malloc's.
class GrowingItems {
public:
    explicit GrowingItems(std::size_t item_size) noexcept : item_(item_size) {}
    GrowingItems(const GrowingItems&) = delete;
    GrowingItems& operator=(const GrowingItems&) = delete;
    ~GrowingItems();
    // False when the memory cannot be had.
    [[nodiscard]] bool push(std::uint64_t word) noexcept {
        if (count_ == capacity_ && !grow()) return false;
        store(data_ + count_ * item_, word);
        ++count_;
        return true;
    }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    [[nodiscard]] std::uint8_t* data() const noexcept { return data_; }
    // The block, for std::free by its new owner; the array is empty after.
    [[nodiscard]] std::uint8_t* release() noexcept;

private:
    void store(std::uint8_t* at, std::uint64_t word) const noexcept;
    bool grow() noexcept;
    std::uint8_t* data_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    std::size_t item_;
};

struct Framed {
    explicit Framed(std::size_t key_item_size) : keys(key_item_size) {}
    GrowingItems starts{8};
    GrowingItems lengths{8};
    GrowingItems keys;
    std::uint64_t stop = 0;
    Fault fault;  // the fault that ended framing early (or, raising, the first); kind none when none did
    std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped;
    bool out_of_memory = false;
};

// Frames `data` from byte `start` (at most data.size()) by the rules: every packet that follows
// from there until the data ends or a fault ends framing. With OnFault::resync, framing goes on
// after a fault at byte b from the first byte o > b where a packet is plausible (its header
// fits, its key is known, its size is at least the header and it ends within the data) and is
// either the last one or followed by another plausible packet; (b, o) is recorded as skipped.
void frame_packets(ByteSpan data, std::uint64_t start, const FramingRules& rules, Framed& framed);

}  // namespace telbit
