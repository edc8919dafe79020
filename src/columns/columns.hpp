// Whole archives into columns: a recipe read once into a plan, then each field decoded over
// every packet. The plan and the numeric fill are plain C++; only the reading of the recipe
// needs the interpreter.
#pragma once

#include <Python.h>

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "columns/text_data.hpp"
#include "core/codecs.hpp"
#include "core/field.hpp"
#include "core/kernels.hpp"
#include "core/result.hpp"
#include "py/ref.hpp"
#include "recipe/walk.hpp"

namespace telbit::columns {

inline constexpr std::size_t no_column = std::numeric_limits<std::size_t>::max();

// One recipe entry, read, matched and placed: its position counts from the start of every
// packet.
struct PlannedField {
    const Codec* codec = nullptr;
    std::uint32_t bits = 0;
    bool little = false;
    bool reverse_bits = false;
    FieldSpan span;               // the field's bytes within a packet
    std::size_t column = no_column;  // the result column it fills; no_column when a later entry of the
                                     // same name fills it instead, so that this one is only checked
    Py_ssize_t entry = 0;         // its index in the recipe
    Ref name;                     // as the result dict's key: an exact str
    ItemType item = ItemType::u64;  // of the items it decodes to (numeric fields)
    KernelField layout;             // the same, as its kernel reads it
    FieldKernel kernel = nullptr;   // numeric fields: the loop that decodes it over many packets
};

struct Column {
    Ref name;
    ValueKind kind = ValueKind::none;  // of the last entry of that name
    ItemType item = ItemType::u64;     // for a numeric column: the last entry's item type
};

struct Plan {
    std::vector<PlannedField> fields;  // in recipe order
    std::vector<Column> columns;       // in the order of their names' first entries
    std::uint64_t reach = 0;           // the end of the field that ends furthest into a packet
};

// Where the packets lie in the data: every `length` bytes; or at their starts, each with its own
// length, or (without lengths, the starts ascending) running to the next start.
struct Packets {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t length = 0;                  // fixed-length packets, when not 0
    std::span<const std::uint64_t> starts;   // otherwise
    std::span<const std::uint64_t> lengths;  // empty, or one per start

    [[nodiscard]] std::size_t count() const noexcept { return length != 0 ? size / length : starts.size(); }
    [[nodiscard]] ByteSpan packet(std::size_t i) const noexcept {
        if (length != 0) return {data + i * length, length};
        if (!lengths.empty()) return {data + starts[i], static_cast<std::size_t>(lengths[i])};
        const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1] : size;
        return {data + starts[i], static_cast<std::size_t>(end - starts[i])};
    }
    [[nodiscard]] PacketSource source() const noexcept {
        return {data, size, length, length != 0 ? nullptr : starts.data()};
    }
};

// Read every entry of the recipe, in order, with the checks and messages of unpack_parameters
// that do not depend on a packet's bytes: each entry's keys, byte order and encoding, the
// refusal of the formats that are not converted, and, when every packet has `packet_length`
// bytes (0 when they differ), the field's span. Numeric columns get the narrowest item type
// that holds their values, or the 64-bit one of their kind with `wide`. May run Python code
// (the entries' own); a failure says where in `place`.
[[nodiscard]] Result<Plan> read_plan(RecipeItems& recipe, std::uint64_t offset_bits, std::size_t packet_length,
                                     bool wide, FailurePlace& place);

// The packets a numeric fill covers: all below `first_failure`, and with packets that vary in
// size, those below the first that is shorter than the plan's reach (every field of such a
// packet fails or lies inside it; the fill leaves it to the general check).
[[nodiscard]] std::size_t fillable_packets(const Plan& plan, const Packets& packets) noexcept;

// Scratch items for the fields that are checked but fill no column: this many per packet of a
// block, at most.
[[nodiscard]] std::size_t scratch_items(const Plan& plan, const Packets& packets) noexcept;

// Fill the numeric columns of the live fields (`items[c]` holds column c's items, null for a
// text column) and check every field whose decoding can fail, over the packets below
// `first_failure` and fillable_packets(); lowers `first_failure` to the first packet in which
// any field fails (or, with packets of varying size, to the first that is too short). A block
// of packets at a time, each field over the block by its kernel. Runs no Python code and
// touches no Python object: it may run with the interpreter lock let go.
void fill_numbers(const Plan& plan, const Packets& packets, std::span<std::uint8_t* const> items,
                  std::span<std::uint64_t> scratch, std::size_t& first_failure) noexcept;

// The same over packets [begin, end) only, none from `limit` on (which it lowers to the first
// packet that fails); the caller has checked the packets' sizes (fillable_packets).
void fill_numbers_between(const Plan& plan, const Packets& packets, std::span<std::uint8_t* const> items,
                          std::span<std::uint64_t> scratch, std::size_t begin, std::size_t end,
                          std::size_t& limit) noexcept;

// Decode the text columns into `texts[c]` (started here for n texts, for a text column; left
// alone otherwise) and check the text fields, over the packets below `first_failure`, which it
// lowers as fill_numbers does. Each text is written out as UTF-8, so no Python object is made:
// it lets go of the interpreter lock while it works. False with MemoryError set when the
// texts' memory cannot be had.
[[nodiscard]] bool fill_texts(const Plan& plan, const Packets& packets, std::span<TextBuilder> texts,
                              std::size_t& first_failure);

// The error unpack_parameters gives for packet `index` (one that fails), and where.
[[nodiscard]] Error packet_error(const Plan& plan, const Packets& packets, std::size_t index, FailurePlace& place);

}  // namespace telbit::columns
