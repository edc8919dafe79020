// Framing: packets found one after another by their length fields.
#include "core/framing.hpp"

#include <cstring>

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
    while (at < data.size()) {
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
