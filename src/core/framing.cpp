// Framing: packets found one after another by their length fields.
#include "core/framing.hpp"

#include <bit>
#include <cstring>

#include "core/bits.hpp"
#include "core/platform.hpp"

namespace telbit {

KnownKeys::KnownKeys(std::vector<std::uint64_t> words) {
    constexpr std::uint64_t small_limit = 65536;
    small_.assign(small_limit, false);
    for (const std::uint64_t word : words) {
        if (word < small_limit) {
            small_[word] = true;
        } else {
            large_.push_back(word);
        }
    }
    std::sort(large_.begin(), large_.end());
}

namespace {

// The decimal digits of magnitude + (past_64_bits ? 2^64 : 0).
std::string decimal(std::uint64_t magnitude, bool past_64_bits) {
    if (!past_64_bits) return std::to_string(magnitude);
    // Below 2^65: long division of the two-word number by ten, a digit at a time.
    std::uint64_t high = 1;
    std::uint64_t low = magnitude;
    std::string digits;
    while (high != 0 || low != 0) {
        // (high * 2^64 + low) / 10, with high < 10: split low into two 32-bit halves.
        const std::uint64_t upper = (high << 32) | (low >> 32);
        const std::uint64_t upper_quotient = upper / 10;
        const std::uint64_t lower = ((upper % 10) << 32) | (low & 0xFFFFFFFFU);
        const std::uint64_t lower_quotient = lower / 10;
        digits.insert(digits.begin(), static_cast<char>('0' + lower % 10));
        high = upper_quotient >> 32;
        low = (upper_quotient << 32) | lower_quotient;
    }
    return digits;
}

std::string key_text(std::uint64_t word, bool is_signed) {
    return is_signed ? std::to_string(static_cast<std::int64_t>(word)) : std::to_string(word);
}

// value + adjust, exactly: the value is the length field's word (signed or not).
PacketSize size_of(std::uint64_t word, bool word_signed, std::int64_t adjust) noexcept {
    const auto split = [](bool negative_value, std::uint64_t magnitude) { return std::pair{negative_value, magnitude}; };
    // |x| as an unsigned number, so that -2^63 has one.
    const auto magnitude_of = [](std::int64_t x) {
        return x < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
    };
    const auto [value_negative, value_magnitude] =
        word_signed ? split(static_cast<std::int64_t>(word) < 0, magnitude_of(static_cast<std::int64_t>(word)))
                    : split(false, word);
    const bool adjust_negative = adjust < 0;
    const std::uint64_t adjust_magnitude = magnitude_of(adjust);
    PacketSize size;
    if (value_negative == adjust_negative) {
        size.negative = value_negative;
        size.magnitude = value_magnitude + adjust_magnitude;  // modulo 2^64: the carry is kept below
        size.past_64_bits = size.magnitude < value_magnitude;
    } else if (value_magnitude >= adjust_magnitude) {
        size.negative = value_negative && value_magnitude != adjust_magnitude;
        size.magnitude = value_magnitude - adjust_magnitude;
    } else {
        size.negative = adjust_negative;
        size.magnitude = adjust_magnitude - value_magnitude;
    }
    return size;
}

}  // namespace

std::string PacketSize::text() const {
    std::string text = negative && magnitude != 0 ? "-" : "";
    text += decimal(magnitude, past_64_bits);
    return text;
}

std::string Fault::text() const {
    const std::string packet = "packet " + std::to_string(index) + " at byte " + std::to_string(at);
    switch (kind) {
        case Kind::header:
            return packet + " needs " + std::to_string(header) + " bytes but " + std::to_string(remain) + " remain";
        case Kind::short_length:
            return packet + " has length " + size.text() + ", shorter than its header of " + std::to_string(header) +
                   " bytes";
        case Kind::unknown_key: return packet + " has key " + key_text(key, key_signed) + ", which is not known";
        case Kind::past_end:
            return packet + " needs " + size.text() + " bytes but " + std::to_string(remain) + " remain";
        default: return {};
    }
}

namespace {

void store_key(std::uint8_t* at, std::size_t size, std::uint64_t word) noexcept {
    switch (size) {
        case 1: *at = static_cast<std::uint8_t>(word); break;
        case 2: { const auto v = static_cast<std::uint16_t>(word); std::memcpy(at, &v, 2); break; }
        case 4: { const auto v = static_cast<std::uint32_t>(word); std::memcpy(at, &v, 4); break; }
        default: std::memcpy(at, &word, 8); break;
    }
}

}  // namespace

namespace {

// What one packet at `at` is, or the fault it is.
struct Reading {
    const FramingRules& rules;
    ValueReader length_reader;
    ValueReader key_reader;
    bool length_signed;
    bool key_signed;
    ByteSpan data;

    // Fills `fault` (its kind none when the packet is whole) and the packet's bytes and key.
    void read(std::uint64_t index, std::uint64_t at, Fault& fault, std::uint64_t& bytes, std::uint64_t& key) const noexcept {
        const std::uint64_t remain = data.size() - at;
        fault = Fault{};
        fault.index = index;
        fault.at = at;
        fault.remain = remain;
        fault.header = rules.header;
        if (remain < rules.header) {
            fault.kind = Fault::Kind::header;
            return;
        }
        const std::uint8_t* packet = data.data() + at;
        const std::uint8_t* end = data.data() + data.size();
        std::uint64_t length_word = 0;
        if (!length_reader(rules.length, packet, end, length_word)) {
            fault.kind = Fault::Kind::length_refused;
            return;
        }
        if (rules.has_key && !key_reader(rules.key, packet, end, key)) {
            fault.kind = Fault::Kind::key_refused;
            return;
        }
        fault.size = size_of(length_word, length_signed, rules.length_adjust);
        const PacketSize& size = fault.size;
        if (size.negative || (!size.past_64_bits && size.magnitude < rules.header)) {
            fault.kind = Fault::Kind::short_length;
        } else if (rules.known != nullptr && !rules.known->contains(key)) {
            fault.kind = Fault::Kind::unknown_key;
            fault.key = key;
            fault.key_signed = key_signed;
        } else if (size.past_64_bits || size.magnitude > remain) {
            fault.kind = Fault::Kind::past_end;
        } else {
            bytes = size.magnitude;
        }
    }

    // Whether a packet is plausible at `at`: whole, by the reading above.
    [[nodiscard]] bool plausible(std::uint64_t at, std::uint64_t& bytes) const noexcept {
        Fault fault;
        std::uint64_t key = 0;
        read(0, at, fault, bytes, key);
        return fault.kind == Fault::Kind::none;
    }

    // The first byte after `fault_at` where framing can go on, or data.size() when none is.
    [[nodiscard]] std::uint64_t resynchronise(std::uint64_t fault_at) const noexcept {
        for (std::uint64_t candidate = fault_at + 1; candidate < data.size(); ++candidate) {
            std::uint64_t bytes = 0;
            if (!plausible(candidate, bytes)) continue;
            const std::uint64_t next = candidate + bytes;
            std::uint64_t next_bytes = 0;
            if (next == data.size() || plausible(next, next_bytes)) return candidate;
        }
        return data.size();
    }
};

// A plain unsigned field that lies in a packet's first eight bytes, read from those bytes as
// one word: the field's bytes shifted down and masked to its bits, as read_field_pattern reads
// them. A big-endian field is read from the word in big-endian order, a little-endian one in
// little-endian order.
struct WordField {
    bool little = false;
    unsigned shift = 0;
    std::uint64_t mask = 0;

    [[nodiscard]] static bool fits(const KernelField& field) noexcept {
        return field.codec->form == NumberForm::unsigned_integer && field.codec->decode != nullptr && field.bits != 0 &&
               !field.reverse_bits && field.span.first + field.span.size <= 8;
    }
    [[nodiscard]] static WordField of(const KernelField& field) noexcept {
        const std::uint64_t end = field.span.first + field.span.size;  // at most 8
        return {field.little, static_cast<unsigned>(field.little ? 8 * field.span.first : 64 - 8 * end),
                low_mask(field.bits)};
    }
};

// Packets framed while each one's first eight bytes lie in the data and it is whole, with its
// length and key fields plain unsigned ones in those bytes: every field from one load, and no
// call per packet. Stops at the first packet it does not take, for the general loop to read.
template <bool LengthLittle, bool KeyLittle, bool HasKey>
void frame_plain(ByteSpan data, const FramingRules& rules, const WordField& length, const WordField& key,
                 const FramingOutput& output, std::uint64_t& at, std::size_t& count) noexcept {
    const std::uint64_t adjust = static_cast<std::uint64_t>(rules.length_adjust);  // modulo 2^64
    const bool adjust_negative = rules.length_adjust < 0;
    const std::uint64_t size = data.size();
    while (size - at >= 8) {
        std::uint64_t raw = 0;
        std::memcpy(&raw, data.data() + at, sizeof raw);
        const std::uint64_t little = std::endian::native == std::endian::little ? raw : byteswap64(raw);
        const std::uint64_t big = std::endian::native == std::endian::big ? raw : byteswap64(raw);
        const std::uint64_t length_word = ((LengthLittle ? little : big) >> length.shift) & length.mask;
        const std::uint64_t key_word = HasKey ? ((KeyLittle ? little : big) >> key.shift) & key.mask : 0;
        // The size, length + adjust, unless it is negative or passes 2^64 (the general loop's faults).
        const std::uint64_t bytes = length_word + adjust;
        if (adjust_negative ? bytes > length_word : bytes < length_word) return;
        if (bytes < rules.header || bytes > size - at) return;
        if (HasKey && rules.known != nullptr && !rules.known->contains(key_word)) return;
        output.starts[count] = at;
        output.lengths[count] = bytes;
        if (HasKey) store_key(output.keys + count * output.key_size, output.key_size, key_word);
        at += bytes;
        ++count;
    }
}

using PlainFraming = void (*)(ByteSpan, const FramingRules&, const WordField&, const WordField&,
                              const FramingOutput&, std::uint64_t&, std::size_t&) noexcept;

PlainFraming choose_plain_framing(const FramingRules& rules) noexcept {
    if (!WordField::fits(rules.length) || (rules.has_key && !WordField::fits(rules.key))) return nullptr;
    if (!rules.has_key) return rules.length.little ? frame_plain<true, false, false> : frame_plain<false, false, false>;
    if (rules.length.little) return rules.key.little ? frame_plain<true, true, true> : frame_plain<true, false, true>;
    return rules.key.little ? frame_plain<false, true, true> : frame_plain<false, false, true>;
}

}  // namespace

void frame_packets(ByteSpan data, std::uint64_t start, const FramingRules& rules, const FramingOutput& output,
                   Framed& framed) {
    const Reading reading{rules,
                          choose_value_reader(rules.length),
                          rules.has_key ? choose_value_reader(rules.key) : nullptr,
                          signed_form(rules.length.codec->form),
                          rules.has_key && signed_form(rules.key.codec->form),
                          data};
    std::uint64_t at = start;
    std::size_t count = 0;
    const std::uint8_t* end = data.data() + data.size();
    const PlainFraming plain = choose_plain_framing(rules);
    const WordField length_field = plain != nullptr ? WordField::of(rules.length) : WordField{};
    const WordField key_field = plain != nullptr && rules.has_key ? WordField::of(rules.key) : WordField{};
    while (at < data.size()) {
        if (plain != nullptr) {
            plain(data, rules, length_field, key_field, output, at, count);
            if (at >= data.size()) break;
        }
        // The usual packet, read without building what a fault would need.
        const std::uint64_t remain = data.size() - at;
        const std::uint8_t* packet = data.data() + at;
        std::uint64_t length_word = 0;
        std::uint64_t key_word = 0;
        if (remain >= rules.header && reading.length_reader(rules.length, packet, end, length_word) &&
            (!rules.has_key || reading.key_reader(rules.key, packet, end, key_word))) {
            const PacketSize size = size_of(length_word, reading.length_signed, rules.length_adjust);
            if (!size.negative && !size.past_64_bits && size.magnitude >= rules.header && size.magnitude <= remain &&
                (rules.known == nullptr || rules.known->contains(key_word))) {
                // Every packet spans at least the header, so the output has room for it.
                output.starts[count] = at;
                output.lengths[count] = size.magnitude;
                if (rules.has_key) store_key(output.keys + count * output.key_size, output.key_size, key_word);
                at += size.magnitude;
                ++count;
                continue;
            }
        }
        Fault fault;
        std::uint64_t bytes = 0;
        std::uint64_t key = 0;
        reading.read(count, at, fault, bytes, key);
        if (fault.kind != Fault::Kind::none) {
            if (rules.on_fault == OnFault::resync) {
                const std::uint64_t resumed = reading.resynchronise(at);
                if (resumed < data.size()) {
                    framed.skipped.emplace_back(at, resumed);
                    at = resumed;
                    continue;
                }
            }
            framed.fault = fault;
            break;
        }
        output.starts[count] = at;  // not reached: the reading above finds the same packet whole
        output.lengths[count] = bytes;
        if (rules.has_key) store_key(output.keys + count * output.key_size, output.key_size, key);
        at += bytes;
        ++count;
    }
    framed.count = count;
    framed.stop = at;
}

}  // namespace telbit
