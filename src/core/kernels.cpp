// Column kernels: the loops, and the choice of one per field.
//
// A kernel is three steps fused into one loop over the packets, each a template argument:
// reading the field's accumulator (one load of the field's own width, or one 8-byte load for
// odd widths and mirrored fields), turning it into the pattern (mask or mirror), and turning
// the pattern into the item (the integer forms, branch-free). Floats and decimals add a
// second pass over the items just written, while they are in the cache.
#include "core/kernels.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/bcd.hpp"
#include "core/bits.hpp"
#include "core/ieee754.hpp"
#include "core/platform.hpp"

namespace telbit {

ItemType column_item_type(const Codec& codec, std::uint32_t bits, bool wide) noexcept {
    const auto by_bits = [&](bool is_signed) {
        if (wide) return is_signed ? ItemType::i64 : ItemType::u64;
        if (bits <= 8) return is_signed ? ItemType::i8 : ItemType::u8;
        if (bits <= 16) return is_signed ? ItemType::i16 : ItemType::u16;
        if (bits <= 32) return is_signed ? ItemType::i32 : ItemType::u32;
        return is_signed ? ItemType::i64 : ItemType::u64;
    };
    // Decimals by their digits: n digits reach 10^n - 1.
    const auto by_digits = [&](std::uint32_t digits, bool is_signed) {
        if (wide) return ItemType::i64;  // as the decimals always gave
        if (digits <= 2) return is_signed ? ItemType::i8 : ItemType::u8;
        if (digits <= 4) return is_signed ? ItemType::i16 : ItemType::u16;
        if (digits <= 9) return is_signed ? ItemType::i32 : ItemType::u32;
        return is_signed ? ItemType::i64 : ItemType::u64;
    };
    const std::uint32_t nibbles = std::min<std::uint32_t>(bits / 4, 16);
    const std::uint32_t bytes = std::min<std::uint32_t>(bits / 8, 8);
    switch (codec.form) {
        case NumberForm::unsigned_integer: return by_bits(false);
        case NumberForm::twos_complement:
        case NumberForm::ones_complement:
        case NumberForm::sign_magnitude: return by_bits(true);
        case NumberForm::packed_bcd: return by_digits(nibbles, false);
        case NumberForm::packed_bcd_signed: return by_digits(nibbles == 0 ? 0 : nibbles - 1, true);  // one is the sign
        case NumberForm::unpacked_bcd: return by_digits(bytes, false);
        case NumberForm::unpacked_bcd_signed: return by_digits(bytes, true);
        case NumberForm::binary16:
        case NumberForm::binary32: return wide ? ItemType::f64 : ItemType::f32;
        default: return ItemType::f64;
    }
}

namespace {

// --- Storing one decoded value -------------------------------------------------------------

// The item of a value, given the codec row's word for it: integers keep their low bytes (the
// item type holds the value, so nothing is lost); a float column of binary32 takes the
// field's own binary32 bits, never a rounding of the double, so that the floating-point
// environment cannot touch it.
void store_item(ItemType item, NumberForm form, std::uint64_t pattern, std::uint64_t word, void* out,
                std::size_t index) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(out) + index * item_size(item);
    if (item == ItemType::f32) {
        const std::uint32_t single =
            form == NumberForm::binary16 ? binary32_of_binary16(pattern) : static_cast<std::uint32_t>(pattern);
        std::memcpy(bytes, &single, 4);
        return;
    }
    switch (item_size(item)) {
        case 1: *bytes = static_cast<std::uint8_t>(word); break;
        case 2: { const auto v = static_cast<std::uint16_t>(word); std::memcpy(bytes, &v, 2); break; }
        case 4: { const auto v = static_cast<std::uint32_t>(word); std::memcpy(bytes, &v, 4); break; }
        default: std::memcpy(bytes, &word, 8); break;
    }
}

// --- Reading a field's accumulator -----------------------------------------------------------

template <class T>
TELBIT_ALWAYS_INLINE T load(const std::uint8_t* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);  // one unaligned load
    return value;
}

template <class T>
TELBIT_ALWAYS_INLINE T swapped(T value) noexcept {
    if constexpr (sizeof(T) == 1) return value;
    else if constexpr (sizeof(T) == 2) return byteswap16(value);
    else if constexpr (sizeof(T) == 4) return byteswap32(value);
    else return byteswap64(value);
}

// A number stored with its most significant byte first (big) or last (little), in this
// machine's order.
template <class T, bool Little>
TELBIT_ALWAYS_INLINE T host_order(T value) noexcept {
    constexpr bool same = Little == (std::endian::native == std::endian::little);
    if constexpr (same) return value;
    else return swapped(value);
}

template <std::size_t Size> struct UnsignedOf;
template <> struct UnsignedOf<1> { using type = std::uint8_t; };
template <> struct UnsignedOf<2> { using type = std::uint16_t; };
template <> struct UnsignedOf<4> { using type = std::uint32_t; };
template <> struct UnsignedOf<8> { using type = std::uint64_t; };

// A field of exactly Size bytes (or, for Size 8, the first eight bytes of the field in field
// order: the caller points a wider little-endian field's read at its last eight).
template <std::size_t Size, bool Little>
struct ExactRead {
    explicit ExactRead(const KernelField&, const PacketSource&) noexcept {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(const std::uint8_t* at) const noexcept {
        using T = typename UnsignedOf<Size>::type;
        return host_order<T, Little>(load<T>(at));
    }
};

// A field of 1 to 8 bytes by one 8-byte load from its first byte, then a shift (big) or a
// mask (little) to its own bytes. Where those eight bytes would pass the end of the data (the
// last packets), the field's own bytes are read one by one.
template <bool Little>
struct EightByteRead {
    std::uint32_t size;  // the field's bytes, 1..8
    unsigned drop;       // 64 - 8 * size: the bits of the load that are not the field's
    const std::uint8_t* end;
    EightByteRead(const KernelField& field, const PacketSource& packets) noexcept
        : size(static_cast<std::uint32_t>(field.span.size)), drop(64 - 8 * size), end(packets.data + packets.size) {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(const std::uint8_t* at) const noexcept {
        if (end - at >= 8) [[likely]] {
            const std::uint64_t eight = load<std::uint64_t>(at);
            // drop is 0..56: both shifts are defined.
            if constexpr (Little) return host_order<std::uint64_t, true>(eight) & (~std::uint64_t{0} >> drop);
            else return host_order<std::uint64_t, false>(eight) >> drop;
        }
        return read_field_pattern(ByteSpan(at, size), 64, Little, false);
    }
};

// --- The pattern ----------------------------------------------------------------------------

struct Masked {
    std::uint64_t mask;
    explicit Masked(std::uint32_t bits) noexcept : mask(low_mask(bits)) {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(std::uint64_t accumulator) const noexcept { return accumulator & mask; }
};

// A field that fills its bytes: nothing to mask.
struct Whole {
    explicit Whole(std::uint32_t) noexcept {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(std::uint64_t accumulator) const noexcept { return accumulator; }
};

struct Mirrored {
    std::uint32_t bits;
    explicit Mirrored(std::uint32_t field_bits) noexcept : bits(field_bits) {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(std::uint64_t accumulator) const noexcept {
        return mirror_field_pattern(accumulator, bits);
    }
};

// --- The value, as a 64-bit word, for widths 1 and up ----------------------------------------

struct AsIs {
    explicit AsIs(std::uint32_t) noexcept {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(std::uint64_t pattern) const noexcept { return pattern; }
};

// Sign extension by a shift up and an arithmetic shift down (both defined in C++20, the
// conversions modular); a field of 64 bits or more shifts by nothing.
struct TwosComplement {
    unsigned unused;
    explicit TwosComplement(std::uint32_t bits) noexcept : unused(64 - std::min<std::uint32_t>(bits, 64)) {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(std::uint64_t pattern) const noexcept {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(pattern << unused) >> unused);
    }
};

// A negative pattern is one more than its two's complement reading; all ones gives 0.
struct OnesComplement {
    TwosComplement twos;
    explicit OnesComplement(std::uint32_t bits) noexcept : twos(bits) {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(std::uint64_t pattern) const noexcept {
        const std::uint64_t value = twos(pattern);
        return value + (value >> 63);
    }
};

// The magnitude below the sign bit, negated (modulo 2^64) when the sign is set.
struct SignMagnitude {
    unsigned sign_position;
    std::uint64_t magnitude_mask;
    explicit SignMagnitude(std::uint32_t bits) noexcept
        : sign_position(std::min<std::uint32_t>(bits, 64) - 1), magnitude_mask(low_mask(sign_position)) {}
    TELBIT_ALWAYS_INLINE std::uint64_t operator()(std::uint64_t pattern) const noexcept {
        const std::uint64_t negative = std::uint64_t{0} - ((pattern >> sign_position) & 1U);
        return ((pattern & magnitude_mask) ^ negative) - negative;
    }
};

// --- Where each packet's field is ------------------------------------------------------------

// Packets at a fixed stride, or at their starts: the two ways a gather walks them.
struct Strided {};
struct Indexed {};

// The byte a field's read starts at, within its packet.
std::uint64_t read_offset(const KernelField& field) noexcept {
    // The first eight bytes in field order of a wider little-endian field are its last eight.
    return field.little && field.span.size > 8 ? field.span.first + field.span.size - 8 : field.span.first;
}

// --- The loops --------------------------------------------------------------------------------

template <class Where, class Read, class Shape, class Decode, class Out>
void gather(const KernelField& field, const PacketSource& packets, std::size_t begin, std::size_t end,
            Out* out) noexcept {
    const Read read(field, packets);
    const Shape shape(field.bits);
    const Decode decode(field.bits);
    const auto item = [&](const std::uint8_t* at) { return static_cast<Out>(decode(shape(read(at)))); };
    const std::uint8_t* base = packets.data + read_offset(field);
    const std::size_t count = end - begin;
    std::size_t i = 0;
    if constexpr (std::is_same_v<Where, Strided>) {
        // Four packets a round, each addressed from the round's first by a multiple of the
        // stride kept in a register: a loop of a single value a round spends more on its own
        // upkeep than on the value.
        const std::size_t stride = packets.stride;
        const std::size_t two = 2 * stride;
        const std::size_t three = 3 * stride;
        const std::uint8_t* at = base + begin * stride;
        for (; i + 8 <= count; i += 8, at += 8 * stride) {
            const std::uint8_t* half = at + 4 * stride;
            out[i] = item(at);
            out[i + 1] = item(at + stride);
            out[i + 2] = item(at + two);
            out[i + 3] = item(at + three);
            out[i + 4] = item(half);
            out[i + 5] = item(half + stride);
            out[i + 6] = item(half + two);
            out[i + 7] = item(half + three);
        }
        for (; i < count; ++i, at += stride) out[i] = item(at);
    } else {
        const std::uint64_t* starts = packets.starts + begin;
        for (; i + 4 <= count; i += 4) {
            out[i] = item(base + starts[i]);
            out[i + 1] = item(base + starts[i + 1]);
            out[i + 2] = item(base + starts[i + 2]);
            out[i + 3] = item(base + starts[i + 3]);
        }
        for (; i < count; ++i) out[i] = item(base + starts[i]);
    }
}

template <class Where, class Read, class Shape, class Decode, class Out>
std::size_t plain_kernel(const KernelField& field, const PacketSource& packets, std::size_t begin, std::size_t end,
                         void* out) noexcept {
    gather<Where, Read, Shape, Decode, Out>(field, packets, begin, end, static_cast<Out*>(out));
    return end;
}

// Floats: the patterns gathered into the items first, then widened in place: a first loop
// looks for zeros, subnormals, infinities and NaNs; without any, a second loop widens every
// normal number by integer arithmetic alone (both loops vectorise, and no floating-point
// instruction runs, so no flag is raised and no mode applies); with any, the run goes value by
// value, the exceptional ones through the exact conversion.
std::uint64_t exact_double_of_half(std::uint64_t pattern) noexcept {
    return std::bit_cast<std::uint64_t>(widen_binary32(binary32_of_binary16(pattern)));
}
std::uint64_t exact_double_of_single(std::uint64_t pattern) noexcept {
    return std::bit_cast<std::uint64_t>(widen_binary32(static_cast<std::uint32_t>(pattern)));
}
std::uint64_t exact_single_of_half(std::uint64_t pattern) noexcept { return binary32_of_binary16(pattern); }

// One format's patterns (in the low bits of `items`, the rest zero) widened to another's: the
// exponent and fraction of a normal number shifted into place and the exponent rebased.
template <class Word, unsigned FromExponentBits, unsigned FromFractionBits, unsigned ToExponentBits,
          unsigned ToFractionBits, std::uint64_t (*Exact)(std::uint64_t)>
void widen(Word* items, std::size_t count) noexcept {
    constexpr unsigned from_width = 1 + FromExponentBits + FromFractionBits;
    constexpr Word magnitude = (Word{1} << (from_width - 1)) - 1;
    constexpr Word exponent_all = (Word{1} << FromExponentBits) - 1;
    constexpr unsigned shift = ToFractionBits - FromFractionBits;
    constexpr Word rebias = static_cast<Word>((Word{1} << (ToExponentBits - 1)) - (Word{1} << (FromExponentBits - 1)))
                            << ToFractionBits;
    constexpr unsigned sign_shift = (ToExponentBits + ToFractionBits) - (FromExponentBits + FromFractionBits);
    // Exponent 0 and all ones wrap below and up to exponent_all - 1 when one is taken off.
    const auto exceptional = [](Word pattern) {
        return static_cast<Word>(((pattern >> FromFractionBits) & exponent_all) - 1) >= exponent_all - 1;
    };
    const auto normal = [](Word pattern) {
        return static_cast<Word>((((pattern & magnitude) << shift) + rebias) | ((pattern & ~magnitude) << sign_shift));
    };
    Word any = 0;
    for (std::size_t i = 0; i < count; ++i) any |= static_cast<Word>(exceptional(items[i]));
    if (any == 0) [[likely]] {
        for (std::size_t i = 0; i < count; ++i) items[i] = normal(items[i]);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        items[i] = exceptional(items[i]) ? static_cast<Word>(Exact(items[i])) : normal(items[i]);
    }
}

template <class Where, class Read, class Word, void (*Widen)(Word*, std::size_t)>
std::size_t float_kernel(const KernelField& field, const PacketSource& packets, std::size_t begin, std::size_t end,
                         void* out) noexcept {
    auto* items = static_cast<Word*>(out);
    gather<Where, Read, Masked, AsIs, Word>(field, packets, begin, end, items);
    Widen(items, end - begin);
    return end;
}

// Decimals: patterns gathered a run at a time, then checked and converted without building
// the refusal's text (the per-packet walk makes it again for the packet that fails).
template <NumberForm Form>
bool decimal_value(std::uint64_t pattern, std::uint32_t bits, std::uint64_t& word) noexcept;

// Every nibble a digit (bit 3 set with bit 2 or bit 1 is 10 to 15), then the digits summed
// pairwise by their place values.
TELBIT_ALWAYS_INLINE bool packed_digits(std::uint64_t digits, std::uint64_t& value) noexcept {
    constexpr std::uint64_t high = 0x8888888888888888ULL;
    if ((digits & ((digits << 1) | (digits << 2)) & high) != 0) return false;
    std::uint64_t x = (digits & 0x0F0F0F0F0F0F0F0FULL) + ((digits >> 4) & 0x0F0F0F0F0F0F0F0FULL) * 10;
    x = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL) * 100;
    x = (x & 0x0000FFFF0000FFFFULL) + ((x >> 16) & 0x0000FFFF0000FFFFULL) * 10000;
    value = (x & 0xFFFFFFFFULL) + (x >> 32) * 100000000ULL;
    return true;
}

template <>
bool decimal_value<NumberForm::packed_bcd>(std::uint64_t pattern, std::uint32_t bits, std::uint64_t& word) noexcept {
    const std::uint32_t nibbles = std::min<std::uint32_t>(bits / 4, 16);
    return packed_digits(pattern & low_mask(4 * nibbles), word);
}

template <>
bool decimal_value<NumberForm::packed_bcd_signed>(std::uint64_t pattern, std::uint32_t bits,
                                                  std::uint64_t& word) noexcept {
    const std::uint32_t nibbles = std::min<std::uint32_t>(bits / 4, 16);
    if (nibbles == 0) {
        word = 0;
        return true;
    }
    const std::uint64_t sign = pattern & 0xF;
    std::uint64_t magnitude = 0;
    if (sign < 0xA || !packed_digits((pattern >> 4) & low_mask(4 * (nibbles - 1)), magnitude)) return false;
    word = sign == 0xB || sign == 0xD ? std::uint64_t{0} - magnitude : magnitude;
    return true;
}

template <>
bool decimal_value<NumberForm::unpacked_bcd>(std::uint64_t pattern, std::uint32_t bits, std::uint64_t& word) noexcept {
    const std::uint32_t bytes = std::min<std::uint32_t>(bits / 8, 8);
    std::uint64_t value = 0;
    for (std::uint32_t i = bytes; i-- > 0;) {
        const std::uint64_t digit = (pattern >> (8 * i)) & 0xFF;  // 8 * i <= 56
        if (digit > 9) return false;
        value = value * 10 + digit;
    }
    word = value;
    return true;
}

template <>
bool decimal_value<NumberForm::unpacked_bcd_signed>(std::uint64_t pattern, std::uint32_t bits,
                                                    std::uint64_t& word) noexcept {
    if (bits / 8 == 0) {
        word = 0;
        return true;
    }
    if (bits / 8 > 8) return false;  // a position past bit 63 reads a zero byte, which has no zone
    const std::uint32_t bytes = bits / 8;
    const auto units = static_cast<std::uint8_t>(pattern & 0xFF);
    const std::uint8_t units_zone = units & 0xF0;
    if ((units & 0x0F) > 9 || (units_zone != 0xC0 && units_zone != 0xD0 && units_zone != 0xF0 && units_zone != 0x30)) {
        return false;
    }
    std::uint64_t value = 0;
    for (std::uint32_t i = bytes; i-- > 1;) {
        const auto byte = static_cast<std::uint8_t>(pattern >> (8 * i));  // 8 * i <= 56
        const std::uint8_t zone = byte & 0xF0;
        if ((zone != 0x30 && zone != 0xF0) || (byte & 0x0F) > 9) return false;
        value = value * 10 + (byte & 0x0F);
    }
    value = value * 10 + (units & 0x0F);
    word = units_zone == 0xD0 ? std::uint64_t{0} - value : value;
    return true;
}

template <class Where, class Read, NumberForm Form, class Out>
std::size_t decimal_kernel(const KernelField& field, const PacketSource& packets, std::size_t begin,
                           std::size_t end, void* out) noexcept {
    constexpr std::size_t run = 256;
    std::uint64_t patterns[run];
    auto* items = static_cast<Out*>(out);
    for (std::size_t first = begin; first < end; first += run) {
        const std::size_t last = std::min(end, first + run);
        gather<Where, Read, Masked, AsIs, std::uint64_t>(field, packets, first, last, patterns);
        for (std::size_t p = first; p < last; ++p) {
            std::uint64_t word = 0;
            if (!decimal_value<Form>(patterns[p - first], field.bits, word)) return p;
            items[p - begin] = static_cast<Out>(word);
        }
    }
    return end;
}

// --- The choice -----------------------------------------------------------------------------

// The integer kernel for a reader, by the form's decoder and the item's size.
template <class Where, class Read, class Shape>
FieldKernel integer_kernel(NumberForm form, std::size_t size) noexcept {
    const auto by_size = [size]<class Decode>(Decode) -> FieldKernel {
        switch (size) {
            case 1: return plain_kernel<Where, Read, Shape, Decode, std::uint8_t>;
            case 2: return plain_kernel<Where, Read, Shape, Decode, std::uint16_t>;
            case 4: return plain_kernel<Where, Read, Shape, Decode, std::uint32_t>;
            default: return plain_kernel<Where, Read, Shape, Decode, std::uint64_t>;
        }
    };
    switch (form) {
        case NumberForm::unsigned_integer:
        case NumberForm::binary32:  // a binary32 item is the pattern's low 32 bits
        case NumberForm::binary64: return by_size(AsIs(0));
        case NumberForm::twos_complement: return by_size(TwosComplement(0));
        case NumberForm::ones_complement: return by_size(OnesComplement(0));
        case NumberForm::sign_magnitude: return by_size(SignMagnitude(1));
        default: return nullptr;
    }
}

template <class Where, class Read>
FieldKernel decimal_kernel_for(NumberForm form, std::size_t size) noexcept {
    const auto by_size = [size]<NumberForm Form>() -> FieldKernel {
        switch (size) {
            case 1: return decimal_kernel<Where, Read, Form, std::uint8_t>;
            case 2: return decimal_kernel<Where, Read, Form, std::uint16_t>;
            case 4: return decimal_kernel<Where, Read, Form, std::uint32_t>;
            default: return decimal_kernel<Where, Read, Form, std::uint64_t>;
        }
    };
    switch (form) {
        case NumberForm::packed_bcd: return by_size.template operator()<NumberForm::packed_bcd>();
        case NumberForm::packed_bcd_signed: return by_size.template operator()<NumberForm::packed_bcd_signed>();
        case NumberForm::unpacked_bcd: return by_size.template operator()<NumberForm::unpacked_bcd>();
        case NumberForm::unpacked_bcd_signed: return by_size.template operator()<NumberForm::unpacked_bcd_signed>();
        default: return nullptr;
    }
}

void half_to_single(std::uint32_t* items, std::size_t count) noexcept {
    widen<std::uint32_t, 5, 10, 8, 23, exact_single_of_half>(items, count);
}
void half_to_double(std::uint64_t* items, std::size_t count) noexcept {
    widen<std::uint64_t, 5, 10, 11, 52, exact_double_of_half>(items, count);
}
void single_to_double(std::uint64_t* items, std::size_t count) noexcept {
    widen<std::uint64_t, 8, 23, 11, 52, exact_double_of_single>(items, count);
}

template <class Where, bool Little>
FieldKernel kernel_for(const KernelField& field) noexcept {
    const NumberForm form = field.codec->form;
    const std::size_t size = item_size(field.item);
    const std::uint64_t bytes = field.span.size;
    const bool decimal = form == NumberForm::packed_bcd || form == NumberForm::packed_bcd_signed ||
                         form == NumberForm::unpacked_bcd || form == NumberForm::unpacked_bcd_signed;
    if (decimal) {
        if (field.reverse_bits || bytes > 8) return nullptr;
        return decimal_kernel_for<Where, EightByteRead<Little>>(form, size);
    }
    if (form == NumberForm::binary16 && bytes == 2 && !field.reverse_bits) {
        if (field.item == ItemType::f32) return float_kernel<Where, ExactRead<2, Little>, std::uint32_t, half_to_single>;
        return float_kernel<Where, ExactRead<2, Little>, std::uint64_t, half_to_double>;
    }
    if (form == NumberForm::binary32 && field.item == ItemType::f64) {
        if (bytes != 4 || field.reverse_bits) return nullptr;
        return float_kernel<Where, ExactRead<4, Little>, std::uint64_t, single_to_double>;
    }
    if (form == NumberForm::binary16 || (form == NumberForm::binary32 && bytes != 4)) return nullptr;
    // The integers, binary32 into its own items, binary64.
    if (field.reverse_bits) {
        if (bytes > 8) return nullptr;
        return integer_kernel<Where, EightByteRead<Little>, Mirrored>(form, size);
    }
    // A field of 8N bits (or of more than 64) fills what is read: no mask.
    const bool whole = field.bits >= 64 || field.bits == 8 * bytes;
    switch (bytes) {
        case 1:
            if (whole) return integer_kernel<Where, ExactRead<1, false>, Whole>(form, size);
            return integer_kernel<Where, ExactRead<1, false>, Masked>(form, size);
        case 2:
            if (whole) return integer_kernel<Where, ExactRead<2, Little>, Whole>(form, size);
            return integer_kernel<Where, ExactRead<2, Little>, Masked>(form, size);
        case 4:
            if (whole) return integer_kernel<Where, ExactRead<4, Little>, Whole>(form, size);
            return integer_kernel<Where, ExactRead<4, Little>, Masked>(form, size);
        case 3: case 5: case 6: case 7: return integer_kernel<Where, EightByteRead<Little>, Masked>(form, size);
        default:  // 8 bytes, or the first 8 of more
            if (whole) return integer_kernel<Where, ExactRead<8, Little>, Whole>(form, size);
            return integer_kernel<Where, ExactRead<8, Little>, Masked>(form, size);
    }
}

// --- One value at a time -----------------------------------------------------------------------

template <class Read, class Shape, class Decode>
bool read_one(const KernelField& field, const std::uint8_t* packet, const std::uint8_t* end,
              std::uint64_t& word) noexcept {
    const PacketSource source{packet, static_cast<std::size_t>(end - packet), 0, nullptr};
    const Read read(field, source);
    word = Decode(field.bits)(Shape(field.bits)(read(packet + read_offset(field))));
    return true;
}

template <NumberForm Form>
bool read_decimal(const KernelField& field, const std::uint8_t* packet, const std::uint8_t* end,
                  std::uint64_t& word) noexcept {
    const std::uint64_t pattern = read_field_pattern(ByteSpan(packet + field.span.first, field.span.size), field.bits,
                                                     field.little, field.reverse_bits);
    (void)end;
    return decimal_value<Form>(pattern, field.bits, word);
}

bool read_general(const KernelField& field, const std::uint8_t* packet, const std::uint8_t*,
                  std::uint64_t& word) noexcept {
    const std::uint64_t pattern = read_field_pattern(ByteSpan(packet + field.span.first, field.span.size), field.bits,
                                                     field.little, field.reverse_bits);
    const Codec& codec = *field.codec;
    if (codec.decode != nullptr) {
        word = codec.decode(pattern, field.bits);
        return true;
    }
    try {
        Result<std::uint64_t> checked = codec.decode_checked(pattern, field.bits);
        if (!checked) return false;
        word = *checked;
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // out of memory for the refusal's text: a refusal all the same
    }
}

template <bool Little, class Decode>
ValueReader exact_reader(std::uint64_t bytes, bool whole) noexcept {
    switch (bytes) {
        case 1: return whole ? read_one<ExactRead<1, false>, Whole, Decode> : read_one<ExactRead<1, false>, Masked, Decode>;
        case 2: return whole ? read_one<ExactRead<2, Little>, Whole, Decode> : read_one<ExactRead<2, Little>, Masked, Decode>;
        case 4: return whole ? read_one<ExactRead<4, Little>, Whole, Decode> : read_one<ExactRead<4, Little>, Masked, Decode>;
        case 8: return whole ? read_one<ExactRead<8, Little>, Whole, Decode> : read_one<ExactRead<8, Little>, Masked, Decode>;
        default: return nullptr;
    }
}

template <bool Little>
ValueReader integer_reader(NumberForm form, std::uint64_t bytes, bool whole) noexcept {
    switch (form) {
        case NumberForm::unsigned_integer: return exact_reader<Little, AsIs>(bytes, whole);
        case NumberForm::twos_complement: return exact_reader<Little, TwosComplement>(bytes, whole);
        case NumberForm::ones_complement: return exact_reader<Little, OnesComplement>(bytes, whole);
        case NumberForm::sign_magnitude: return exact_reader<Little, SignMagnitude>(bytes, whole);
        default: return nullptr;
    }
}

}  // namespace

ValueReader choose_value_reader(const KernelField& field) noexcept {
    const NumberForm form = field.codec->form;
    if (field.bits == 0 || field.reverse_bits) return read_general;
    switch (form) {
        case NumberForm::packed_bcd: return read_decimal<NumberForm::packed_bcd>;
        case NumberForm::packed_bcd_signed: return read_decimal<NumberForm::packed_bcd_signed>;
        case NumberForm::unpacked_bcd: return read_decimal<NumberForm::unpacked_bcd>;
        case NumberForm::unpacked_bcd_signed: return read_decimal<NumberForm::unpacked_bcd_signed>;
        default: break;
    }
    if (field.span.size > 8) return read_general;
    const bool whole = field.bits == 8 * field.span.size;
    const ValueReader reader = field.little ? integer_reader<true>(form, field.span.size, whole)
                                            : integer_reader<false>(form, field.span.size, whole);
    return reader != nullptr ? reader : read_general;
}

FieldKernel choose_kernel(const KernelField& field, bool indexed) noexcept {
    FieldKernel kernel = nullptr;
    if (field.bits != 0 && field.codec->form != NumberForm::none) {
        if (indexed) {
            kernel = field.little ? kernel_for<Indexed, true>(field) : kernel_for<Indexed, false>(field);
        } else {
            kernel = field.little ? kernel_for<Strided, true>(field) : kernel_for<Strided, false>(field);
        }
    }
    return kernel != nullptr ? kernel : decode_values_general;
}

std::size_t decode_values_general(const KernelField& field, const PacketSource& packets, std::size_t begin,
                                  std::size_t end, void* out) noexcept {
    const Codec& codec = *field.codec;
    for (std::size_t p = begin; p < end; ++p) {
        const ByteSpan bytes(packets.packet(p) + field.span.first, static_cast<std::size_t>(field.span.size));
        const std::uint64_t pattern = read_field_pattern(bytes, field.bits, field.little, field.reverse_bits);
        std::uint64_t word = 0;
        if (codec.decode != nullptr) {
            word = codec.decode(pattern, field.bits);
        } else {
            try {
                Result<std::uint64_t> checked = codec.decode_checked(pattern, field.bits);
                if (!checked) return p;
                word = *checked;
            } catch (const std::bad_alloc&) {
                return p;  // out of memory for the refusal's text: a refusal all the same
            }
        }
        store_item(field.item, codec.form, pattern, word, out, p - begin);
    }
    return end;
}

}  // namespace telbit
