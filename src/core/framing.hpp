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

// Where framing writes each packet's start, size and key: arrays of `capacity` items (the
// caller's memory; keys of `key_size` bytes each, when there is a key). A stream of n bytes from
// `start` holds at most (n - start) / header packets, since each spans at least its header.
struct FramingOutput {
    std::uint64_t* starts = nullptr;
    std::uint64_t* lengths = nullptr;
    std::uint8_t* keys = nullptr;
    std::size_t key_size = 8;
    std::size_t capacity = 0;
};

[[nodiscard]] constexpr std::size_t framing_capacity(std::size_t data_size, std::uint64_t start,
                                                     std::uint64_t header) noexcept {
    return header == 0 || start >= data_size ? 0 : static_cast<std::size_t>((data_size - start) / header);
}

struct Framed {
    std::size_t count = 0;
    std::uint64_t stop = 0;
    Fault fault;  // the fault that ended framing early (or, raising, the first); kind none when none did
    std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped;
};

// Frames `data` from byte `start` (at most data.size()) by the rules: every packet that follows
// from there until the data ends or a fault ends framing. With OnFault::resync, framing goes on
// after a fault at byte b from the first byte o > b where a packet is plausible (its header
// fits, its key is known, its size is at least the header and it ends within the data) and is
// either the last one or followed by another plausible packet; (b, o) is recorded as skipped.
// The packets go to `output`, which has room for framing_capacity() of them. Throws
// std::bad_alloc when the skipped ranges cannot be held.
void frame_packets(ByteSpan data, std::uint64_t start, const FramingRules& rules, const FramingOutput& output,
                   Framed& framed);

}  // namespace telbit
