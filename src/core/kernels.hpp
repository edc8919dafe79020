// Column kernels: one numeric field decoded over a run of packets into a column of its item
// type, by a loop chosen once per field from its codec row, width, byte order and mirroring.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/codecs.hpp"
#include "core/field.hpp"

namespace telbit {

// A column's item type, named as the struct module and array.array name their codes.
enum class ItemType : std::uint8_t { u8, u16, u32, u64, i8, i16, i32, i64, f32, f64 };

[[nodiscard]] constexpr std::size_t item_size(ItemType type) noexcept {
    switch (type) {
        case ItemType::u8: case ItemType::i8: return 1;
        case ItemType::u16: case ItemType::i16: return 2;
        case ItemType::u32: case ItemType::i32: case ItemType::f32: return 4;
        default: return 8;
    }
}

[[nodiscard]] constexpr char item_format(ItemType type) noexcept {
    constexpr char codes[] = {'B', 'H', 'I', 'Q', 'b', 'h', 'i', 'q', 'f', 'd'};
    return codes[static_cast<std::size_t>(type)];
}

// The narrowest item type that holds every value a field of `bits` bits of the codec's form
// decodes to; with `wide`, the 64-bit one of its kind ('Q', 'q' or 'd'). For numeric codecs only.
[[nodiscard]] ItemType column_item_type(const Codec& codec, std::uint32_t bits, bool wide) noexcept;

// Where the packets lie: packet p starts at data + p * stride, or at data + starts[p] when
// `starts` is set. No kernel reads outside [data, data + size).
struct PacketSource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t stride = 0;
    const std::uint64_t* starts = nullptr;

    [[nodiscard]] const std::uint8_t* packet(std::size_t p) const noexcept {
        return data + (starts != nullptr ? starts[p] : p * stride);
    }
};

// A numeric field as a kernel decodes it. Its span lies inside every packet it is given.
struct KernelField {
    const Codec* codec = nullptr;
    std::uint32_t bits = 0;
    bool little = false;
    bool reverse_bits = false;
    FieldSpan span;
    ItemType item = ItemType::u64;
};

// Decodes the field of packets [begin, end) into out[0 .. end - begin), items of field.item,
// and returns the first of those packets whose pattern the codec refuses (end when none
// is): the items from there on are unspecified. Runs no code but its own, allocates nothing.
using FieldKernel = std::size_t (*)(const KernelField& field, const PacketSource& packets, std::size_t begin,
                                    std::size_t end, void* out) noexcept;

// The kernel for the field, for packets at a fixed stride or (`indexed`) at their starts: a loop
// of its own where one fits, else decode_values_general.
[[nodiscard]] FieldKernel choose_kernel(const KernelField& field, bool indexed) noexcept;

// Value by value, through the codec row's own decoder and the layout's own reading: what
// every kernel agrees with, and the loop for the fields no kernel covers.
std::size_t decode_values_general(const KernelField& field, const PacketSource& packets, std::size_t begin,
                                  std::size_t end, void* out) noexcept;

// One field's value as a 64-bit word (the codec row's word), read from the packet that starts
// at `packet` (the field's bytes lie inside it and inside `end`): false when the codec refuses
// the pattern. For the integer and decimal encodings, where a packet is read one at a time.
using ValueReader = bool (*)(const KernelField& field, const std::uint8_t* packet, const std::uint8_t* end,
                             std::uint64_t& word) noexcept;
[[nodiscard]] ValueReader choose_value_reader(const KernelField& field) noexcept;

// Whether the codec row's word for the form is a signed value (its two's complement).
[[nodiscard]] constexpr bool signed_form(NumberForm form) noexcept {
    return form == NumberForm::twos_complement || form == NumberForm::ones_complement ||
           form == NumberForm::sign_magnitude || form == NumberForm::packed_bcd ||
           form == NumberForm::packed_bcd_signed || form == NumberForm::unpacked_bcd ||
           form == NumberForm::unpacked_bcd_signed;
}

// binary16 to the binary32 that holds it exactly, on the bits, whatever the floating-point
// environment (the low 16 bits of the pattern are read).
[[nodiscard]] constexpr std::uint32_t binary32_of_binary16(std::uint64_t pattern) noexcept {
    const auto half = static_cast<std::uint32_t>(pattern & 0xFFFFU);
    const std::uint32_t sign = (half & 0x8000U) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1FU;
    const std::uint32_t fraction = half & 0x3FFU;
    if (exponent == 0x1F) return sign | 0x7F800000U | (fraction << 13) | (fraction != 0 ? 0x400000U : 0U);
    if (exponent != 0) return sign | ((exponent + 112) << 23) | (fraction << 13);
    if (fraction == 0) return sign;
    // Subnormal: fraction * 2^-24, its leading one at bit (width - 1) moved to the implicit bit.
    const auto width = static_cast<std::uint32_t>(std::bit_width(fraction));  // 1..10
    return sign | ((width + 102) << 23) | ((fraction << (24 - width)) & 0x7FFFFFU);
}

}  // namespace telbit
