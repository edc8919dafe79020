// Every column kernel held to the general loop on arbitrary packets: the input picks a numeric
// encoding, a width, a byte order, mirroring, the item width, where the field lies in packets
// of some length, and how the packets are found (at a stride, or at starts in any order); the
// rest is the data. The kernel must refuse the same first packet and write the same items,
// and nothing past them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/codecs.hpp"
#include "core/kernels.hpp"
#include "fuzz/input.hpp"
#include "tests/native/check.hpp"

using namespace telbit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const auto choice = input.take<std::uint32_t>();
    const auto shape = input.take<std::uint32_t>();
    const auto starts_seed = input.take<std::uint64_t>();
    const ByteSpan bytes = input.rest();

    std::vector<const Codec*> numeric;
    for (const Codec& codec : codecs) {
        if (codec.form != NumberForm::none) numeric.push_back(&codec);
    }
    const Codec& codec = *numeric[choice % numeric.size()];
    const std::uint32_t bits = (choice >> 8) % 140;
    const bool little = (choice & (1U << 16)) != 0;
    const bool mirrored = (choice & (1U << 17)) != 0;
    const bool wide = (choice & (1U << 18)) != 0;
    const bool indexed = (choice & (1U << 19)) != 0;
    const std::uint64_t field_bytes = (std::uint64_t{bits} + 7) / 8;
    const std::size_t length = field_bytes + shape % 9;
    if (length == 0 || bytes.size() < length) return 0;
    const std::uint64_t first = (shape >> 8) % (length - field_bytes + 1);
    const KernelField field{&codec, bits, little, mirrored, FieldSpan{first, field_bytes},
                            column_item_type(codec, bits, wide)};

    // Packets at a stride over the whole input, or at starts drawn from the seed: any place a
    // whole packet fits, in any order, overlapping or not.
    std::size_t count = bytes.size() / length;
    std::vector<std::uint64_t> starts;
    if (indexed) {
        count = 1 + starts_seed % 16;
        std::uint64_t state = starts_seed;
        for (std::size_t p = 0; p < count; ++p) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            starts.push_back((state >> 33) % (bytes.size() - length + 1));
        }
    }
    const PacketSource packets{bytes.data(), bytes.size(), indexed ? 0 : length, indexed ? starts.data() : nullptr};

    const std::size_t item = item_size(field.item);
    std::vector<std::uint8_t> by_kernel(count * item + 1, 0x5A), by_general(count * item + 1, 0x5A);
    const std::size_t refused = choose_kernel(field, indexed)(field, packets, 0, count, by_kernel.data());
    const std::size_t expected = decode_values_general(field, packets, 0, count, by_general.data());
    const std::string what = std::string(codec.name) + " bits " + std::to_string(bits);
    if (check::require(refused == expected, what + ": the kernel refuses another packet than the general loop")) {
        check::require(std::memcmp(by_kernel.data(), by_general.data(), refused * item) == 0,
                       what + ": the kernel's items differ from the general loop's");
    }
    check::require(by_kernel[count * item] == 0x5A, what + ": the kernel wrote past its items");
    return check::fuzz_verdict();
}
