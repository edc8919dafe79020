// Whole archives into columns: the plan of a recipe, and the fill of its columns.
#include "columns/columns.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "core/text_utf8.hpp"
#include "recipe/entry.hpp"

namespace telbit::columns {
namespace {

// The codec's way of decoding can refuse a field's bytes.
bool can_fail(const Codec& codec) noexcept { return codec.decode_checked != nullptr || codec.decode_text != nullptr; }

ByteSpan field_of(ByteSpan packet, const PlannedField& field) noexcept {
    return packet.subspan(static_cast<std::size_t>(field.span.first), static_cast<std::size_t>(field.span.size));
}

// Each name's column, by the name's contents: an open-addressing table over the exact strs the
// plan holds as its columns' names. Hashing and comparing exact strs runs no Python code.
class ColumnsByName {
public:
    explicit ColumnsByName(std::size_t entries) : slots_(std::bit_ceil(2 * entries + 2), empty) {}

    // The column of `name`, or `added` after recording that it is the column's name.
    std::size_t find_or_add(const std::vector<Column>& columns, PyObject* name, std::size_t added) {
        const Py_hash_t hash = PyObject_Hash(name);  // cached in the str after the first time
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
            if (slots_[slot] == empty) {
                slots_[slot] = added;
                return added;
            }
            if (same_text(columns[slots_[slot]].name.get(), name)) return slots_[slot];
        }
    }

private:
    static constexpr std::size_t empty = static_cast<std::size_t>(-1);
    static bool same_text(PyObject* a, PyObject* b) noexcept {
        if (a == b) return true;
        const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
        if (length != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
        return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * PyUnicode_KIND(a)) == 0;
    }
    std::vector<std::size_t> slots_;
};

}  // namespace

Result<Plan> read_plan(RecipeItems& recipe, std::uint64_t offset_bits, std::size_t packet_length, bool wide,
                       FailurePlace& place) {
    Plan plan;
    plan.fields.reserve(static_cast<std::size_t>(recipe.size()));
    plan.columns.reserve(static_cast<std::size_t>(recipe.size()));
    // The walk reads its own copy of the items (once a call, beside a whole archive): reading
    // an entry may run code that changes the recipe list.
    recipe.snapshot();
    ColumnsByName columns_by_name(static_cast<std::size_t>(recipe.size()));
    std::vector<std::size_t> last_field;  // per column, the field that fills it
    std::uint64_t running = offset_bits;
    NameMatcher names;  // what this walk learns of the recipe's names
    for (Py_ssize_t i = 0; i < recipe.size(); ++i) {
        PyObject* item = recipe[i];
        Entry entry;
        EntryHold hold;
        const auto failed = [&](Error error) -> Error {
            place.record(i, item, entry.name);
            return error;
        };
        if (Status status = read_any_entry(item, entry, hold, recipe, names); !status) return failed(std::move(status).error());
        // From here to the entry's end nothing runs Python code, as in unpack_parameters.
        const std::uint64_t position = entry.has_offset ? offset_bits + entry.offset : running;
        const FieldSpan span = field_span(position, entry.bits);
        if (packet_length != 0 && !span.inside(packet_length)) return failed(span_error(entry.name, span, packet_length));
        bool little = false;
        if (Status status = names.byte_order(entry.byte_order, little); !status) return failed(std::move(status).error());
        const Codec* codec = nullptr;
        if (Status status = names.codec(entry.encoding, codec); !status) return failed(std::move(status).error());
        if (codec == nullptr) return failed(unsupported_encoding(entry.encoding));
        // A format that is named but not converted fails in every packet.
        if (codec->refuse != nullptr) return failed(codec->refuse(codec->label, entry.bits));

        Result<Ref> key = name_key(entry.name);
        if (!key) return failed(std::move(key).error());
        const ItemType item_type = codec->is_text() ? ItemType::u64 : column_item_type(*codec, entry.bits, wide);
        const std::size_t column = columns_by_name.find_or_add(plan.columns, key->get(), plan.columns.size());
        if (column < plan.columns.size()) {
            plan.columns[column].kind = codec->gives;  // a later entry of the same name wins, as in a dict
            plan.columns[column].item = item_type;
            last_field[column] = plan.fields.size();
        } else {
            plan.columns.push_back(Column{Ref::borrow(key->get()), codec->gives, item_type});
            last_field.push_back(plan.fields.size());
        }
        plan.fields.push_back(PlannedField{codec, entry.bits, little, entry.reverse_bits, span, column, i,
                                           std::move(*key), item_type, {}, nullptr});
        plan.reach = std::max(plan.reach, span.first + span.size);
        running = position + entry.bits;
    }
    for (std::size_t f = 0; f < plan.fields.size(); ++f) {
        PlannedField& field = plan.fields[f];
        if (last_field[field.column] != f) {
            field.column = no_column;  // only checked: a later entry fills it
            field.item = ItemType::u64;  // into scratch items
        }
        if (field.codec->is_text()) continue;
        field.layout = KernelField{field.codec, field.bits, field.little, field.reverse_bits, field.span, field.item};
        field.kernel = choose_kernel(field.layout, packet_length == 0);
    }
    return plan;
}

std::size_t fillable_packets(const Plan& plan, const Packets& packets) noexcept {
    const std::size_t count = packets.count();
    if (packets.length != 0) return count;  // the plan has checked every field against the length
    for (std::size_t p = 0; p < count; ++p) {
        if (packets.packet(p).size() < plan.reach) return p;
    }
    return count;
}

namespace {

// Packets are taken a block at a time, every field over the block before the next block: the
// block's packets stay in the cache while each field reads them, where one field over the whole
// archive would fetch the archive from memory once per field. The block is sized so that its
// packets and the items written for them fit a first-level cache (measured here: 32 KiB gave
// 0.6 of the time of 256 KiB on a 20-field mix, and no workload was slower), and is never under
// a few hundred packets, so that each kernel's loop runs long enough to pay for choosing it.
constexpr std::size_t block_budget = std::size_t{32} << 10;
constexpr std::size_t smallest_block = 256;

std::size_t block_packets(const Plan& plan, const Packets& packets) noexcept {
    const std::size_t count = packets.count();
    const std::size_t packet_bytes = count == 0 ? 1 : std::max<std::size_t>(1, packets.size / count);
    std::size_t item_bytes = 0;
    for (const PlannedField& field : plan.fields) {
        if (field.kernel != nullptr) item_bytes += item_size(field.item);
    }
    return std::max(smallest_block, block_budget / (packet_bytes + item_bytes));
}

}  // namespace

std::size_t scratch_items(const Plan& plan, const Packets& packets) noexcept {
    for (const PlannedField& field : plan.fields) {
        if (field.kernel != nullptr && field.column == no_column && can_fail(*field.codec)) {
            return block_packets(plan, packets);
        }
    }
    return 0;
}

void fill_numbers_between(const Plan& plan, const Packets& packets, std::span<std::uint8_t* const> items,
                          std::span<std::uint64_t> scratch, std::size_t begin, std::size_t end,
                          std::size_t& limit) noexcept {
    const PacketSource source = packets.source();
    const std::size_t block = block_packets(plan, packets);
    for (std::size_t first = begin; first < std::min(end, limit); first += block) {
        for (const PlannedField& field : plan.fields) {
            if (field.kernel == nullptr) continue;  // text
            const std::size_t last = std::min({first + block, end, limit});
            if (first >= last) break;
            void* out = nullptr;
            if (field.column != no_column) {
                out = items[field.column] + first * item_size(field.item);
            } else if (can_fail(*field.codec)) {
                out = scratch.data();  // checked only: its items are not kept
            } else {
                continue;  // nothing to fill, nothing to check
            }
            const std::size_t refused = field.kernel(field.layout, source, first, last, out);
            if (refused < last) limit = refused;  // the fields after it need go no further
        }
    }
}

void fill_numbers(const Plan& plan, const Packets& packets, std::span<std::uint8_t* const> items,
                  std::span<std::uint64_t> scratch, std::size_t& first_failure) noexcept {
    std::size_t limit = std::min(first_failure, fillable_packets(plan, packets));
    fill_numbers_between(plan, packets, items, scratch, 0, packets.count(), limit);
    first_failure = std::min(first_failure, limit);
}

namespace {

// At first, room for every packet's field bytes, which ASCII and UTF-8 texts fill exactly (the
// buffer grows for texts whose UTF-8 form is longer). The fields of the packets that can be
// filled lie within the data, so their bytes add up to no more than the data's.
std::size_t first_text_bytes(const Packets& packets, std::uint64_t field_bytes) noexcept {
    const std::size_t count = packets.count();
    if (field_bytes != 0 && count > packets.size / field_bytes) return packets.size;
    return count * static_cast<std::size_t>(field_bytes);
}

// Without the interpreter lock: plain C++ over the plan's plain values and the held data.
bool fill_texts_unlocked(const Plan& plan, const Packets& packets, std::span<TextBuilder> texts,
                         std::size_t& first_failure) noexcept {
    try {
        std::vector<std::uint8_t> scratch;
        for (const PlannedField& field : plan.fields) {
            if (!field.codec->is_text()) continue;
            TextBuilder* builder = field.column != no_column ? &texts[field.column] : nullptr;
            if (builder != nullptr && !builder->start(packets.count(), first_text_bytes(packets, field.span.size))) {
                return false;
            }
            // Chosen once per field: where ASCII bytes read as themselves, a field of them is
            // copied straight in as its text, and only the others go through the decoder.
            const bool copy_ascii = builder != nullptr && ascii_reads_as_itself(*field.codec);
            const auto size = static_cast<std::size_t>(field.span.size);
            const std::size_t count = std::min(first_failure, packets.count());
            for (std::size_t p = 0; p < count; ++p) {
                const ByteSpan packet = packets.packet(p);
                if (packets.length == 0 && !field.span.inside(packet.size())) {
                    first_failure = p;
                    break;
                }
                const ByteSpan bytes = field_of(packet, field);
                if (copy_ascii) {
                    std::uint8_t* out = builder->room(size);
                    if (out == nullptr) return false;
                    if (field.little ? copy_reversed_if_ascii(bytes.data(), size, out)
                                     : copy_if_ascii(bytes.data(), size, out)) {
                        if (!builder->end_text(size)) return false;
                        continue;
                    }
                }
                Result<DecodedText> text = field.codec->decode_text(text_field_bytes(bytes, field.little, scratch));
                if (!text) {
                    first_failure = p;
                    break;
                }
                if (builder != nullptr && !builder->append(*text)) return false;
            }
        }
        return true;
    } catch (const std::bad_alloc&) {  // a decoder's characters, or the scratch bytes
        return false;
    }
}

}  // namespace

bool fill_texts(const Plan& plan, const Packets& packets, std::span<TextBuilder> texts, std::size_t& first_failure) {
    if (std::none_of(plan.fields.begin(), plan.fields.end(),
                     [](const PlannedField& field) { return field.codec->is_text(); })) {
        return true;
    }
    bool filled = false;
    Py_BEGIN_ALLOW_THREADS
    filled = fill_texts_unlocked(plan, packets, texts, first_failure);
    Py_END_ALLOW_THREADS
    if (!filled) PyErr_NoMemory();
    return filled;
}

Error packet_error(const Plan& plan, const Packets& packets, std::size_t index, FailurePlace& place) {
    const ByteSpan packet = packets.packet(index);
    std::vector<std::uint8_t> scratch;
    for (const PlannedField& field : plan.fields) {
        if (packets.length == 0 && !field.span.inside(packet.size())) {
            place.record(field.entry, nullptr, field.name.get());
            return span_error(field.name.get(), field.span, packet.size());
        }
        const ByteSpan bytes = field_of(packet, field);
        Error error = already_raised();
        bool refused = false;
        if (field.codec->decode_text != nullptr) {
            Result<DecodedText> text = field.codec->decode_text(text_field_bytes(bytes, field.little, scratch));
            if ((refused = !text)) error = std::move(text).error();
        } else if (field.codec->decode_checked != nullptr) {
            Result<std::uint64_t> word = field.codec->decode_checked(
                read_field_pattern(bytes, field.bits, field.little, field.reverse_bits), field.bits);
            if ((refused = !word)) error = std::move(word).error();
        }
        if (refused) {
            place.record(field.entry, nullptr, field.name.get(), &packet, &bytes);
            return error;
        }
    }
    return value_error("internal error: no field fails in the failing packet");
}

}  // namespace telbit::columns
