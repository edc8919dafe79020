// Holds every column kernel to the general loop (the codec rows' own decoders, value by value):
// for every numeric encoding, width 0 to 130, byte order, mirroring and item width, every
// placement of the field in short packets (so that the last packets' reads meet the end of the
// data), packets at a stride and at their starts, on random bytes and on the patterns where
// decoders turn (signs, special floats, the largest decimals). And every item type holds what
// its field decodes to, and the branch-free integer decoders give what their rules say.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/bits.hpp"
#include "core/codecs.hpp"
#include "core/integer.hpp"
#include "core/kernels.hpp"

using namespace telbit;
using check::require;

namespace {

std::mt19937_64 random_source(20261213);

// Bytes that reach the decoders' turning points as well as random ones.
std::vector<std::uint8_t> packet_bytes(std::size_t size, int flavour) {
    static constexpr std::uint8_t turning[] = {0x00, 0xFF, 0x80, 0x7F, 0x99, 0x9D, 0xF9, 0xD9, 0x7C, 0x7B, 0x03, 0xFE};
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        const std::uint64_t draw = random_source();
        byte = flavour == 0 ? static_cast<std::uint8_t>(draw) : turning[draw % sizeof turning];
    }
    return bytes;
}

std::string describe(const KernelField& field, bool indexed) {
    return std::string(field.codec->name) + " bits " + std::to_string(field.bits) + (field.little ? " little" : " big") +
           (field.reverse_bits ? " mirrored" : "") + " at byte " + std::to_string(field.span.first) + " item " +
           item_format(field.item) + (indexed ? " at starts" : " strided");
}

// The same packets, walked by the field's kernel and by the general loop.
void compare(const KernelField& field, const PacketSource& packets, std::size_t count, bool indexed) {
    const std::size_t size = item_size(field.item);
    std::vector<std::uint8_t> by_kernel(count * size + 1, 0xA5), by_general(count * size + 1, 0xA5);
    const FieldKernel kernel = choose_kernel(field, indexed);
    // In two runs, so that a run that starts past the first packet is covered.
    const std::size_t middle = count / 2;
    std::size_t refused_kernel = kernel(field, packets, 0, middle, by_kernel.data());
    if (refused_kernel == middle) refused_kernel = kernel(field, packets, middle, count, by_kernel.data() + middle * size);
    const std::size_t refused_general = decode_values_general(field, packets, 0, count, by_general.data());
    if (!require(refused_kernel == refused_general, describe(field, indexed) + ": refused at " +
                 std::to_string(refused_kernel) + ", the general loop at " + std::to_string(refused_general))) {
        return;
    }
    const bool same = std::memcmp(by_kernel.data(), by_general.data(), refused_general * size) == 0;
    require(same, describe(field, indexed) + ": items differ from the general loop's");
    require(by_kernel[count * size] == 0xA5, describe(field, indexed) + ": wrote past its items");
}

// The item read back, as the word the codec row gives for the pattern: the item type holds it.
void holds(const KernelField& field, std::uint64_t pattern) {
    const Codec& codec = *field.codec;
    std::uint64_t word = 0;
    if (codec.decode != nullptr) {
        word = codec.decode(pattern, field.bits);
    } else {
        const Result<std::uint64_t> checked = codec.decode_checked(pattern, field.bits);
        if (!checked) return;
        word = *checked;
    }
    std::uint8_t item[8] = {};
    // Stored as the general loop stores it, through a packet that is the pattern's own bytes.
    std::uint8_t bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(pattern >> (56 - 8 * k));
    KernelField plain = field;
    plain.little = false;
    plain.reverse_bits = false;
    plain.span = FieldSpan{0, 8};
    const PacketSource source{bytes, 8, 8, nullptr};
    // A pattern of at most `bits` bits, read from eight bytes: the same pattern when bits <= 64.
    if (field.bits > 64 || (field.bits < 64 && (pattern >> field.bits) != 0)) return;
    if (decode_values_general(plain, source, 0, 1, item) != 1) return;
    std::uint64_t back = 0;
    const std::size_t size = item_size(field.item);
    std::memcpy(&back, item, size);  // the low bytes, on the little-endian hosts these checks run on
    const std::string what = std::string(codec.name) + " bits " + std::to_string(field.bits) + " item " +
                             item_format(field.item) + " pattern " + check::hex(pattern);
    switch (field.item) {
        case ItemType::i8: back = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(back))); break;
        case ItemType::i16: back = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(back))); break;
        case ItemType::i32: back = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(back))); break;
        case ItemType::f32: {
            const double widened = widen_binary32(static_cast<std::uint32_t>(back));
            const double expected = std::bit_cast<double>(word);
            require((std::isnan(widened) && std::isnan(expected)) || std::bit_cast<std::uint64_t>(widened) == word,
                    what + ": the binary32 item is not the value");
            return;
        }
        default: break;
    }
    require(back == word, what + ": the item does not hold the value " + check::hex(word));
}

void every_field() {
    for (const Codec& codec : codecs) {
        if (codec.form == NumberForm::none) continue;
        for (std::uint32_t bits = 0; bits <= 130; ++bits) {
            const std::uint64_t bytes = (std::uint64_t{bits} + 7) / 8;
            for (const bool wide : {false, true}) {
                const ItemType item = column_item_type(codec, bits, wide);
                for (const bool little : {false, true}) {
                    for (const bool mirrored : {false, true}) {
                        for (std::size_t length = bytes; length <= bytes + 3 && length > 0; ++length) {
                            for (std::uint64_t first = 0; first + bytes <= length; ++first) {
                                const KernelField field{&codec, bits, little, mirrored, FieldSpan{first, bytes}, item};
                                for (const std::size_t count : {std::size_t{1}, std::size_t{7}}) {
                                    const std::vector<std::uint8_t> data = packet_bytes(length * count, static_cast<int>(count % 2));
                                    compare(field, PacketSource{data.data(), data.size(), length, nullptr}, count, false);
                                    // Starts out of order, and packets that overlap: a kernel reads
                                    // each packet where its start says.
                                    std::vector<std::uint64_t> starts(count);
                                    for (std::size_t p = 0; p < count; ++p) starts[p] = (count - 1 - p) * length;
                                    compare(field, PacketSource{data.data(), data.size(), 0, starts.data()}, count, true);
                                }
                            }
                        }
                    }
                }
                const KernelField field{&codec, bits, false, false, FieldSpan{0, bytes}, item};
                for (int round = 0; round < 64; ++round) {
                    const std::uint64_t draw = random_source();
                    holds(field, bits >= 64 ? draw : draw & low_mask(bits));
                }
                for (const std::uint64_t turning : {0xFFFFFFFFFFFFFFFFULL, 0x9999999999999999ULL, 0x999999999999999DULL,
                                                    0xF9F9F9F9F9F9F9D9ULL, 0x0909090909090909ULL}) {
                    holds(field, bits >= 64 ? turning : turning & low_mask(bits));
                }
            }
        }
    }
}

// Every binary16 pattern, into both item widths: the same doubles as the row's decoder.
void every_half() {
    const Codec& codec = codecs[codec_index("ieee754_f16")];
    std::vector<std::uint8_t> data(2 * 65536);
    for (std::uint32_t h = 0; h < 65536; ++h) {
        data[2 * h] = static_cast<std::uint8_t>(h >> 8);
        data[2 * h + 1] = static_cast<std::uint8_t>(h);
    }
    const PacketSource source{data.data(), data.size(), 2, nullptr};
    for (const ItemType item : {ItemType::f32, ItemType::f64}) {
        const KernelField field{&codec, 16, false, false, FieldSpan{0, 2}, item};
        compare(field, source, 65536, false);
        std::vector<std::uint8_t> items(65536 * item_size(item));
        choose_kernel(field, false)(field, source, 0, 65536, items.data());
        for (std::uint32_t h = 0; h < 65536; ++h) {
            double value = 0;
            if (item == ItemType::f32) {
                std::uint32_t single = 0;
                std::memcpy(&single, items.data() + 4 * h, 4);
                value = widen_binary32(single);
            } else {
                std::memcpy(&value, items.data() + 8 * h, 8);
            }
            const double expected = decode_ieee754_f16(h);
            if (!require((std::isnan(value) && std::isnan(expected)) || std::bit_cast<std::uint64_t>(value) ==
                         std::bit_cast<std::uint64_t>(expected), "binary16 " + check::hex(h) + " widens wrongly")) {
                return;
            }
        }
    }
}

// The integer decoders as their rules read, branch by branch, for any pattern (bits above the
// field included, which the stand-alone functions keep or drop as the rules say).
std::int64_t twos_by_the_rules(std::uint64_t pattern, std::uint32_t bits) {
    if (bits == 0) return 0;
    if (bits <= 63 && bit_set(pattern, bits - 1)) return static_cast<std::int64_t>(pattern | ~low_mask(bits));
    return static_cast<std::int64_t>(pattern);
}
std::int64_t ones_by_the_rules(std::uint64_t pattern, std::uint32_t bits) {
    if (bits == 0) return 0;
    if (bits > 63) return static_cast<std::int64_t>(pattern + (bit_set(pattern, 63) ? 1 : 0));
    if (bit_set(pattern, bits - 1)) return static_cast<std::int64_t>(pattern - (std::uint64_t{1} << bits) + 1);
    return static_cast<std::int64_t>(pattern);
}
std::int64_t sign_magnitude_by_the_rules(std::uint64_t pattern, std::uint32_t bits) {
    if (bits == 0) return 0;
    const std::uint32_t sign = (bits < 64 ? bits : 64) - 1;
    const auto magnitude = static_cast<std::int64_t>(pattern & low_mask(sign));
    return bit_set(pattern, sign) ? -magnitude : magnitude;
}

void integer_decoders() {
    for (std::uint32_t bits = 0; bits <= 130; ++bits) {
        for (int round = 0; round < 2000; ++round) {
            std::uint64_t pattern = random_source();
            if (round % 4 == 0 && bits < 64) pattern &= low_mask(bits);
            if (round % 8 == 1) pattern = ~std::uint64_t{0} << (random_source() % 64);
            const std::string what = " at bits " + std::to_string(bits) + ", pattern " + check::hex(pattern);
            require(decode_twos_complement(pattern, bits) == twos_by_the_rules(pattern, bits), "two's complement" + what);
            require(decode_ones_complement(pattern, bits) == ones_by_the_rules(pattern, bits), "ones' complement" + what);
            require(decode_sign_magnitude(pattern, bits) == sign_magnitude_by_the_rules(pattern, bits),
                    "sign-magnitude" + what);
        }
    }
}

}  // namespace

int main() {
    integer_decoders();
    every_field();
    every_half();
    return check::verdict();
}
