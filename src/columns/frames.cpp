// Mixed archives: frame and unpack_frames, and the Frames type.
#include "columns/frames.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "columns/arena.hpp"
#include "columns/arguments.hpp"
#include "columns/blocks.hpp"
#include "columns/column.hpp"
#include "columns/columns.hpp"
#include "columns/result.hpp"
#include "columns/text_data.hpp"
#include "core/framing.hpp"
#include "core/platform.hpp"
#include "py/compat.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/ref.hpp"
#include "recipe/walk.hpp"

namespace telbit::columns {
namespace {

// --- The Frames type --------------------------------------------------------------------------

struct FramesObject {
    PyObject_HEAD
    PyObject* starts;   // a Column of 'Q'
    PyObject* lengths;  // a Column of 'Q'
    PyObject* keys;     // a Column, or None
    PyObject* error;    // a str, or None
    PyObject* skipped;  // a tuple of (start, end) tuples: what the attribute gives is a list of its own
    unsigned long long stop;
    bool key_signed;    // whether the keys' items are signed values
};

FramesObject* as_frames(PyObject* object) noexcept { return reinterpret_cast<FramesObject*>(object); }

PyTypeObject* frames_type = nullptr;  // made once, kept for the life of the process

void frames_dealloc(PyObject* self) {
    FramesObject* frames = as_frames(self);
    // Columns, strs and tuples of ints: letting go of them runs no Python code.
    Py_XDECREF(frames->starts);
    Py_XDECREF(frames->lengths);
    Py_XDECREF(frames->keys);
    Py_XDECREF(frames->error);
    Py_XDECREF(frames->skipped);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

Py_ssize_t frames_length(PyObject* self) { return PyObject_Length(as_frames(self)->starts); }

PyObject* frames_repr(PyObject* self) {
    const FramesObject* frames = as_frames(self);
    return PyUnicode_FromFormat("Frames(packets=%zd, stop=%llu, skipped=%zd, error=%R)", frames_length(self),
                                frames->stop, PyTuple_GET_SIZE(frames->skipped), frames->error);
}

PyObject* frames_starts(PyObject* self, void*) { return Py_NewRef(as_frames(self)->starts); }
PyObject* frames_lengths(PyObject* self, void*) { return Py_NewRef(as_frames(self)->lengths); }
PyObject* frames_keys(PyObject* self, void*) { return Py_NewRef(as_frames(self)->keys); }
PyObject* frames_error(PyObject* self, void*) { return Py_NewRef(as_frames(self)->error); }
PyObject* frames_stop(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(as_frames(self)->stop); }
PyObject* frames_skipped(PyObject* self, void*) { return PySequence_List(as_frames(self)->skipped); }

PyGetSetDef frames_getset[] = {
    {"starts", frames_starts, nullptr, "Each framed packet's first byte in the data: a Column of 'Q'.", nullptr},
    {"lengths", frames_lengths, nullptr, "Each framed packet's size in bytes: a Column of 'Q'.", nullptr},
    {"keys", frames_keys, nullptr, "Each framed packet's key, as unpack_columns gives the key entry's column; None "
     "without a key.", nullptr},
    {"stop", frames_stop, nullptr, "The byte after the last framed packet: where framing of the next chunk of a "
     "stream starts.", nullptr},
    {"error", frames_error, nullptr, "None, or the text of the fault that ended framing before the end of the "
     "data.", nullptr},
    {"skipped", frames_skipped, nullptr, "The (start, end) byte ranges passed over to resynchronise.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot frames_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(frames_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(frames_repr)},
    {Py_sq_length, reinterpret_cast<void*>(frames_length)},
    {Py_tp_getset, frames_getset},
    {Py_tp_doc, const_cast<char*>("The packets frame() found in a stream: where each starts, its size and its key.")},
    {0, nullptr},
};

PyType_Spec frames_spec = {"telbit_columns.Frames", sizeof(FramesObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, frames_slots};

// --- Shared pieces --------------------------------------------------------------------------------

const char* class_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::key_error: return "KeyError";
        case ErrorKind::not_implemented: return "NotImplementedError";
        case ErrorKind::type_error: return "TypeError";
        case ErrorKind::overflow_error: return "OverflowError";
        case ErrorKind::memory_error: return "MemoryError";
        default: return "ValueError";
    }
}

PyObject* value_error_text(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
}

// A recipe entry that describes one field of every packet (the length, the key), read as a
// recipe of its own would be, and refused unless it decodes to an integer. False with the
// error raised; `entry` keeps the entry for the notes of later errors.
bool read_packet_field(PyObject* object, const char* argument, bool needs_bits, KernelField& field, Ref& entry,
                       Ref& name) {
    Ref list = Ref::steal(PyList_New(1));
    if (!list) return false;
    PyList_SET_ITEM(list.get(), 0, Py_NewRef(object));  // filled at once: nothing ran between
    RecipeItems recipe(list.get());
    FailurePlace place;
    Result<Plan> plan = read_plan(recipe, 0, 0, false, place);
    const auto with_argument = [&] {
        std::vector<std::string> notes = notes_for(place)();
        notes.push_back(std::string("argument '") + argument + "'");
        return notes;
    };
    if (!plan) {
        raise_wrapped(plan.error(), with_argument);
        return false;
    }
    const PlannedField& planned = plan->fields[0];
    const Codec& codec = *planned.codec;
    if (codec.gives != ValueKind::unsigned_integer && codec.gives != ValueKind::signed_integer) {
        const std::string message = std::string("argument '") + argument + "': encoding '" + std::string(codec.name) +
                                    "' decodes to " + (codec.is_text() ? "a str" : "a float") + ", not an integer";
        value_error_text(message);
        return false;
    }
    if (needs_bits && planned.bits == 0) {
        value_error_text(std::string("argument '") + argument + "': a field of 0 bits holds no length");
        return false;
    }
    field = KernelField{planned.codec, planned.bits, planned.little, planned.reverse_bits, planned.span,
                        column_item_type(codec, planned.bits, false)};
    entry = Ref::borrow(object);
    name = Ref::borrow(planned.name.get());
    return true;
}

// The word a key of the given signedness has for an int, or false when no key can equal it.
bool key_word(PyObject* integer, bool is_signed, std::uint64_t& word) {
    int overflow = 0;
    if (is_signed) {
        const long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
        if (value == -1 && PyErr_Occurred()) return false;
        word = static_cast<std::uint64_t>(value);
        return overflow == 0;
    }
    const long long small = PyLong_AsLongLongAndOverflow(integer, &overflow);
    if (small == -1 && PyErr_Occurred()) return false;
    if (overflow < 0 || (overflow == 0 && small < 0)) return false;
    if (overflow == 0) {
        word = static_cast<std::uint64_t>(small);
        return true;
    }
    word = PyLong_AsUnsignedLongLong(integer);
    if (word == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) {
        PyErr_Clear();  // above 2^64 - 1: no key is
        return false;
    }
    return true;
}

std::string word_text(std::uint64_t word, bool is_signed) {
    return is_signed ? std::to_string(static_cast<std::int64_t>(word)) : std::to_string(word);
}

// The items [first, end) of a column as words (sign-extended for signed items), into `words`:
// the item type chosen once for the run.
void item_words(const ColumnItems& column, std::size_t first, std::size_t end, std::uint64_t* words) noexcept {
    const auto copy = [&]<class T>(T) {
        const std::uint8_t* at = column.items + first * sizeof(T);
        for (std::size_t i = 0; i < end - first; ++i, at += sizeof(T)) {
            T value;
            std::memcpy(&value, at, sizeof value);
            words[i] = static_cast<std::uint64_t>(value);
        }
    };
    switch (column.item) {
        case ItemType::u8: copy(std::uint8_t{}); break;
        case ItemType::u16: copy(std::uint16_t{}); break;
        case ItemType::u32: copy(std::uint32_t{}); break;
        case ItemType::i8: copy(std::int8_t{}); break;
        case ItemType::i16: copy(std::int16_t{}); break;
        case ItemType::i32: copy(std::int32_t{}); break;
        default: copy(std::uint64_t{}); break;
    }
}

// The item at `index` of a column, as its word (sign-extended for signed items).
std::uint64_t item_word(const ColumnItems& column, std::size_t index) noexcept {
    std::uint64_t word = 0;
    item_words(column, index, index + 1, &word);
    return word;
}

// --- frame ---------------------------------------------------------------------------------------

PyObject* frame_impl(PyObject* data, PyObject* length_object, PyObject* adjust_object, PyObject* key_object,
                     PyObject* start_object, PyObject* on_error_object, PyObject* known_object) {
    Buffer buffer;
    Packets packets;
    if (!take_data(data, buffer, packets)) return nullptr;
    FramingRules rules;
    if (adjust_object != nullptr) {
        Result<std::int64_t> adjust = to_i64(adjust_object);
        if (!adjust) return raise_argument_error(adjust.error(), "length_adjust");
        rules.length_adjust = *adjust;
    }
    std::uint64_t start = 0;
    if (start_object != nullptr) {
        Result<std::uint64_t> value = to_u64(start_object);
        if (!value) return raise_argument_error(value.error(), "start");
        start = *value;
        if (start > packets.size) {
            return value_error_text("start = " + std::to_string(start) + " is past the end of data (" +
                                    std::to_string(packets.size) + " bytes)");
        }
    }
    rules.on_fault = OnFault::raise;
    if (on_error_object != nullptr) {
        if (!PyUnicode_Check(on_error_object)) return argument_error("on_error", on_error_object, "str");
        if (PyUnicode_CompareWithASCIIString(on_error_object, "stop") == 0) {
            rules.on_fault = OnFault::stop;
        } else if (PyUnicode_CompareWithASCIIString(on_error_object, "resync") == 0) {
            rules.on_fault = OnFault::resync;
        } else if (PyUnicode_CompareWithASCIIString(on_error_object, "raise") != 0) {
            PyErr_Format(PyExc_ValueError, "on_error must be 'raise', 'stop' or 'resync', not %R", on_error_object);
            return nullptr;
        }
    }
    const bool has_key = key_object != Py_None;
    const bool has_known = known_object != Py_None;
    if (rules.on_fault == OnFault::resync && !(has_key && has_known)) {
        return value_error_text("on_error='resync' needs key and known_keys");
    }
    if (has_known && !has_key) return value_error_text("known_keys needs key");

    Ref length_entry, length_name, key_entry, key_name;
    if (!read_packet_field(length_object, "length", true, rules.length, length_entry, length_name)) return nullptr;
    rules.header = rules.length.span.first + rules.length.span.size;
    if (has_key) {
        if (!read_packet_field(key_object, "key", false, rules.key, key_entry, key_name)) return nullptr;
        rules.has_key = true;
        rules.header = std::max(rules.header, rules.key.span.first + rules.key.span.size);
    }
    const bool key_signed = has_key && signed_form(rules.key.codec->form);

    std::vector<std::uint64_t> known_words;
    if (has_known) {
        Ref iterator = Ref::steal(PyObject_GetIter(known_object));
        if (!iterator) return raise_argument_error(already_raised(), "known_keys");
        while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
            Ref integer = Ref::steal(PyNumber_Index(item.get()));
            if (!integer) return raise_argument_error(already_raised(), "known_keys");
            std::uint64_t word = 0;
            if (key_word(integer.get(), key_signed, word)) known_words.push_back(word);
        }
        if (PyErr_Occurred()) return nullptr;
    }
    const KnownKeys known(std::move(known_words));
    if (has_known) rules.known = &known;

    // Room for as many packets as the data can hold, in one block: its pages are faulted in as
    // packets are written, so what is never written costs address space only.
    const ByteSpan bytes(packets.data, packets.size);
    const std::size_t capacity = framing_capacity(packets.size, start, rules.header);
    const std::size_t key_size = item_size(has_key ? rules.key.item : ItemType::u64);
    const auto aligned = [](std::size_t size) { return (size + column_alignment - 1) / column_alignment * column_alignment; };
    const std::size_t region = aligned(8 * capacity);
    Framed framed;
    FramingOutput output;
    Arena* arena = nullptr;
    bool out_of_memory = false;
    // No Python object is touched while framing: the data is held as a buffer, and the rules
    // and the block are plain values.
    Py_BEGIN_ALLOW_THREADS
    arena = arena_new(2 * region + aligned(key_size * capacity));
    if (arena != nullptr) {
        std::uint8_t* base = arena_data(arena);
        output = FramingOutput{reinterpret_cast<std::uint64_t*>(base), reinterpret_cast<std::uint64_t*>(base + region),
                               base + 2 * region, key_size, capacity};
        try {
            frame_packets(bytes, start, rules, output, framed);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
    }
    Py_END_ALLOW_THREADS
    // Held here until the columns hold it.
    const auto drop = [](Arena* block) { if (block != nullptr) arena_drop(block); };
    std::unique_ptr<Arena, decltype(drop)> block(arena, drop);
    if (arena == nullptr || out_of_memory) {
        PyErr_Format(PyExc_MemoryError, "cannot hold the frames of %zu bytes of data", packets.size);
        return nullptr;
    }

    const Fault& fault = framed.fault;
    Ref error = Ref::borrow(Py_None);
    if (fault.kind != Fault::Kind::none) {
        std::string text = fault.text();
        const bool refused = fault.kind == Fault::Kind::length_refused || fault.kind == Fault::Kind::key_refused;
        if (refused) {
            // The codec's own refusal, as unpack_parameters gives it for the field's bytes.
            const bool of_length = fault.kind == Fault::Kind::length_refused;
            const KernelField& field = of_length ? rules.length : rules.key;
            const ByteSpan packet = bytes.subspan(static_cast<std::size_t>(fault.at));
            const ByteSpan field_bytes = packet.subspan(static_cast<std::size_t>(field.span.first),
                                                        static_cast<std::size_t>(field.span.size));
            Result<std::uint64_t> decoded =
                field.codec->decode_checked(read_field_pattern(field_bytes, field.bits, field.little, field.reverse_bits),
                                            field.bits);
            const Error refusal = decoded ? value_error("internal error: the field decodes after all") : decoded.error();
            if (rules.on_fault == OnFault::raise) {
                FailurePlace place;
                place.record(0, (of_length ? length_entry : key_entry).get(), (of_length ? length_name : key_name).get(),
                             &packet, &field_bytes);
                return raise_wrapped(refusal, [&] {
                    std::vector<std::string> notes = notes_for(place)();
                    notes.push_back("packet " + std::to_string(fault.index) + " at byte " + std::to_string(fault.at));
                    return notes;
                });
            }
            text = std::string(class_name(refusal.kind)) + ": " + refusal.message;
        } else if (rules.on_fault == OnFault::raise) {
            return value_error_text(text);
        }
        error = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        if (!error) return nullptr;
    }

    const auto count = static_cast<Py_ssize_t>(framed.count);
    Ref starts = Ref::steal(new_column(ItemType::u64, count, arena, reinterpret_cast<std::uint8_t*>(output.starts)));
    if (!starts) return nullptr;
    Ref lengths = Ref::steal(new_column(ItemType::u64, count, arena, reinterpret_cast<std::uint8_t*>(output.lengths)));
    if (!lengths) return nullptr;
    Ref keys = has_key ? Ref::steal(new_column(rules.key.item, count, arena, output.keys)) : Ref::borrow(Py_None);
    if (!keys) return nullptr;
    // unpack_frames trusts these offsets, keys and the stop as framing left them: that every
    // packet lies below the stop and each kind's count stays what it counted, while other
    // threads run and while the recipes' own code does.
    make_read_only(starts.get());
    make_read_only(lengths.get());
    if (has_key) make_read_only(keys.get());
    // The ranges first, then the tuple that holds them, filled at once: a tuple is tracked by
    // the collector from birth, and making a range may start a collection.
    std::vector<Ref> ranges;
    ranges.reserve(framed.skipped.size());
    for (const auto& [first, end] : framed.skipped) {
        ranges.push_back(Ref::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(first),
                                                  static_cast<unsigned long long>(end))));
        if (!ranges.back()) return nullptr;
    }
    Ref skipped = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(ranges.size())));
    if (!skipped) return nullptr;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        PyTuple_SET_ITEM(skipped.get(), static_cast<Py_ssize_t>(i), ranges[i].release());
    }
    FramesObject* frames = PyObject_New(FramesObject, frames_type);
    if (frames == nullptr) return nullptr;
    frames->starts = starts.release();
    frames->lengths = lengths.release();
    frames->keys = keys.release();
    frames->error = error.release();
    frames->skipped = skipped.release();
    frames->stop = framed.stop;
    frames->key_signed = key_signed;
    return reinterpret_cast<PyObject*>(frames);
}

// --- unpack_frames ---------------------------------------------------------------------------

// One key's recipe, and its columns.
struct Kind {
    Ref key;  // the recipes' own key object
    Plan plan;
    std::size_t count = 0;  // its packets in the stream (up to an unknown key that is an error)
    std::size_t next = 0;   // the packets the pass has filled
    std::vector<std::pair<std::size_t, std::size_t>> places;  // each numeric column's block and offset
    std::vector<std::uint8_t*> items;
    std::vector<TextBuilder> texts;
    bool has_text = false;
};

// Where the stream's keys go: a kind's index for each key word, or none. The table covers the
// recipes' small keys (an APID is 11 bits), so that it stays in the first-level cache.
class KindOfKey {
public:
    static constexpr std::uint32_t none = static_cast<std::uint32_t>(-1);
    void add(std::uint64_t word, std::size_t kind) {
        if (word < small_limit) {
            if (word >= small_.size()) small_.resize(static_cast<std::size_t>(word) + 1, none);
            small_[static_cast<std::size_t>(word)] = static_cast<std::uint32_t>(kind);
        } else {
            large_.emplace(word, static_cast<std::uint32_t>(kind));
        }
    }
    [[nodiscard]] std::uint32_t find(std::uint64_t word) const noexcept {
        if (word < small_.size()) return small_[static_cast<std::size_t>(word)];
        if (large_.empty() || word < small_limit) return none;
        const auto found = large_.find(word);
        return found == large_.end() ? none : found->second;
    }

private:
    static constexpr std::uint64_t small_limit = 65536;
    std::vector<std::uint32_t> small_;
    std::unordered_map<std::uint64_t, std::uint32_t> large_;
};

// A note's text for an object the caller gave (a key): its repr, which may run its code.
std::string repr_text(PyObject* object) {
    Ref text = Ref::steal(PyObject_Repr(object));
    Py_ssize_t size = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "<key repr() failed>";
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

PyObject* unpack_frames_impl(PyObject* data, PyObject* frames_object, PyObject* recipes, PyObject* offset_object,
                             PyObject* unknown_object) {
    Buffer buffer;
    Packets all;
    if (!take_data(data, buffer, all)) return nullptr;
    if (Py_TYPE(frames_object) != frames_type) return argument_error("frames", frames_object, "Frames");
    const FramesObject* frames = as_frames(frames_object);
    if (frames->keys == Py_None) {
        PyErr_SetString(PyExc_TypeError, "unpack_frames() needs frames with keys: frame(..., key=...)");
        return nullptr;
    }
    std::uint64_t offset_bits = 0;
    if (offset_object != nullptr) {
        Result<std::uint64_t> offset = to_u64(offset_object);
        if (!offset) return raise_argument_error(offset.error(), "offset_bits");
        offset_bits = *offset;
    }
    bool raise_unknown = false;
    if (unknown_object != nullptr) {
        if (!PyUnicode_Check(unknown_object)) return argument_error("unknown", unknown_object, "str");
        raise_unknown = PyUnicode_CompareWithASCIIString(unknown_object, "raise") == 0;
        if (!raise_unknown && PyUnicode_CompareWithASCIIString(unknown_object, "skip") != 0) {
            PyErr_Format(PyExc_ValueError, "unknown must be 'skip' or 'raise', not %R", unknown_object);
            return nullptr;
        }
    }
    ColumnItems starts, lengths, keys;
    if (!column_items(frames->starts, starts) || !column_items(frames->lengths, lengths) ||
        !column_items(frames->keys, keys)) {
        PyErr_SetString(PyExc_SystemError, "telbit_columns: frames without their columns");
        return nullptr;
    }
    const std::size_t count = starts.length;
    // The columns of frame() hold 64-bit items, aligned for them.
    const auto* start_items = reinterpret_cast<const std::uint64_t*>(starts.items);
    const auto* length_items = reinterpret_cast<const std::uint64_t*>(lengths.items);
    // Framing left every packet below its stop, and a Frames' columns refuse writers: with the
    // stop within data, so is every packet. Otherwise the first packet past the end is named.
    if (frames->stop > all.size && !check_packets_within(start_items, length_items, count, all.size)) return nullptr;

    // Every recipe read and checked before any packet.
    if (!PyMapping_Check(recipes) || PyUnicode_Check(recipes)) return argument_error("recipes", recipes, "Mapping");
    Ref pairs = Ref::steal(PyMapping_Items(recipes));
    if (!pairs) return nullptr;
    std::vector<Kind> kinds(static_cast<std::size_t>(PyList_GET_SIZE(pairs.get())));
    KindOfKey kind_of;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        PyObject* pair = PyList_GET_ITEM(pairs.get(), static_cast<Py_ssize_t>(k));  // the list is ours alone
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) return argument_error("recipes", recipes, "Mapping");
        kinds[k].key = Ref::borrow(PyTuple_GET_ITEM(pair, 0));
        Result<Ref> items = to_item_list(PyTuple_GET_ITEM(pair, 1));
        if (!items) return raise_argument_error(items.error(), "recipes");
        RecipeItems recipe(items->get());
        FailurePlace place;
        Result<Plan> plan = read_plan(recipe, offset_bits, 0, false, place);
        if (!plan) {
            const Ref key = Ref::borrow(kinds[k].key.get());
            return raise_wrapped(plan.error(), [&] {
                std::vector<std::string> notes = notes_for(place)();
                notes.push_back("the recipe of key " + repr_text(key.get()));
                return notes;
            });
        }
        kinds[k].plan = std::move(*plan);
        std::uint64_t word = 0;
        if (PyLong_Check(kinds[k].key.get()) && key_word(kinds[k].key.get(), frames->key_signed, word)) {
            kind_of.add(word, k);
        }
        if (PyErr_Occurred()) return nullptr;
    }

    constexpr std::uint32_t no_kind = KindOfKey::none;

    // Keys are read a stretch at a time into words (the item type chosen once a stretch), then
    // looked up: the stretch below and this count share the size.
    constexpr std::size_t stretch = 1024;
    std::vector<std::uint64_t> stretch_keys(stretch);

    // Each kind's packets counted, up to the first that fails before any of its fields is read:
    // one whose key has no recipe, when that is an error, or one shorter than its recipe's
    // reach. Those are the columns' sizes; no packet after it matters.
    std::vector<std::uint64_t> reach(kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) reach[k] = kinds[k].plan.reach;
    std::vector<std::size_t> kind_count(kinds.size());
    std::size_t failed_at = count;  // the first failing packet in stream order
    Py_BEGIN_ALLOW_THREADS
    for (std::size_t first = 0; first < failed_at; first += stretch) {
        const std::size_t end = std::min(count, first + stretch);
        item_words(keys, first, end, stretch_keys.data());
        for (std::size_t i = first; i < end; ++i) {
            const std::uint32_t k = kind_of.find(stretch_keys[i - first]);
            if (k == no_kind) {
                if (!raise_unknown) continue;
                failed_at = i;
                break;
            }
            if (length_items[i] < reach[k]) {  // some field of it lies past its end
                failed_at = i;
                break;
            }
            ++kind_count[k];
        }
    }
    Py_END_ALLOW_THREADS
    for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k].count = kind_count[k];
    Blocks blocks;
    for (Kind& kind : kinds) {
        kind.places.resize(kind.plan.columns.size());
        kind.items.assign(kind.plan.columns.size(), nullptr);
        kind.texts.resize(kind.plan.columns.size());
        for (std::size_t c = 0; c < kind.plan.columns.size(); ++c) {
            if (kind.plan.columns[c].kind == ValueKind::text) {
                kind.has_text = true;
            } else {
                kind.places[c] = blocks.place(kind.count * item_size(kind.plan.columns[c].item));
            }
        }
    }
    blocks.reserve();

    // One pass over the stream, a stretch of it at a time while its bytes are in the cache: the
    // stretch's packets sorted by kind into small arrays of their starts, then every kind's
    // fields over its packets of the stretch by their kernels, into the kind's columns where the
    // last stretch left off. The pass ends at the failing packet the count found, or at an
    // earlier one a kernel refuses: nothing after the first failing packet in stream order matters.
    // With few kinds each has an array of a stretch's size, filled in one pass; with many, the
    // stretch's packets are counted by kind first and placed side by side in one array.
    const bool few_kinds = kinds.size() <= 16;
    std::vector<std::uint32_t> stretch_kind(stretch);
    std::vector<std::uint64_t> staged(few_kinds ? kinds.size() * stretch : stretch);
    std::vector<std::size_t> kind_first(kinds.size() + 1);
    std::vector<std::size_t> kind_size(kinds.size());
    std::vector<std::uint64_t> scratch(stretch);
    // Kind k's packets of the stretch [first, last), the refused one's place in the stream.
    const auto nth_of_kind = [&](std::size_t first, std::size_t last, std::uint32_t k, std::size_t nth) {
        for (std::size_t i = first; i < last; ++i) {
            if (stretch_kind[i - first] == k && nth-- == 0) return i;
        }
        return last;  // not reached: the kernel refused one of these
    };
    const auto fill_kind = [&](std::uint32_t k, const std::uint64_t* kind_starts, std::size_t size, std::size_t first,
                               std::size_t last) {
        Kind& kind = kinds[k];
        const PacketSource source{all.data, all.size, 0, kind_starts};
        for (const PlannedField& field : kind.plan.fields) {
            if (field.kernel == nullptr) continue;  // text: filled after the pass
            void* out = nullptr;
            if (field.column != no_column) {
                out = kind.items[field.column] + kind.next * item_size(field.item);
            } else if (field.codec->decode_checked != nullptr) {
                out = scratch.data();  // checked only: its items are not kept
            } else {
                continue;
            }
            const std::size_t refused = field.kernel(field.layout, source, 0, size, out);
            if (refused < size) failed_at = std::min(failed_at, nth_of_kind(first, last, k, refused));
        }
        kind.next += size;
    };
    bool allocated = true;
    Py_BEGIN_ALLOW_THREADS
    allocated = blocks.allocate();
    if (allocated) {
        for (Kind& kind : kinds) {
            for (std::size_t c = 0; c < kind.plan.columns.size(); ++c) {
                if (kind.plan.columns[c].kind != ValueKind::text) {
                    kind.items[c] = arena_data(blocks.arena(kind.places[c].first)) + kind.places[c].second;
                }
            }
        }
        for (std::size_t first = 0; first < failed_at; first += stretch) {
            const std::size_t end = std::min(failed_at, first + stretch);
            std::fill(kind_size.begin(), kind_size.end(), 0);
            item_words(keys, first, end, stretch_keys.data());
            for (std::size_t i = first; i < end; ++i) {
                // The kinds walk the stretch's packets one kind after the other, an order the
                // hardware does not follow: the next stretch's bytes are asked for now.
                if (i + stretch < count) TELBIT_PREFETCH(all.data + start_items[i + stretch]);
                const std::uint32_t k = kind_of.find(stretch_keys[i - first]);
                stretch_kind[i - first] = k;
                if (k == no_kind) continue;
                if (few_kinds) staged[k * stretch + kind_size[k]] = start_items[i];
                ++kind_size[k];
            }
            if (few_kinds) {
                for (std::uint32_t k = 0; k < kinds.size(); ++k) {
                    if (kind_size[k] != 0) fill_kind(k, staged.data() + k * stretch, kind_size[k], first, end);
                }
                continue;
            }
            kind_first[0] = 0;
            for (std::size_t k = 0; k < kinds.size(); ++k) kind_first[k + 1] = kind_first[k] + kind_size[k];
            for (std::size_t i = first; i < end; ++i) {
                const std::uint32_t k = stretch_kind[i - first];
                if (k != no_kind) staged[kind_first[k]++] = start_items[i];
            }
            // kind_first[k] is now where kind k + 1's packets begin.
            for (std::uint32_t k = 0; k < kinds.size(); ++k) {
                if (kind_size[k] != 0) fill_kind(k, staged.data() + kind_first[k] - kind_size[k], kind_size[k], first, end);
            }
        }
    }
    Py_END_ALLOW_THREADS
    if (!allocated) {
        kinds.clear();
        return raise_wrapped(memory_error("cannot allocate the columns of " + std::to_string(count) + " packets"),
                             no_notes);
    }

    // The text columns, kind by kind over its packets before the first failure: the starts and
    // lengths of the kinds that have text gathered in one pass over the keys.
    struct TextPackets {
        std::vector<std::uint64_t> starts, lengths;
        std::vector<std::size_t> index;  // each one's place in the stream
    };
    std::vector<TextPackets> text_packets(kinds.size());
    if (std::any_of(kinds.begin(), kinds.end(), [](const Kind& kind) { return kind.has_text; })) {
        for (std::size_t first = 0; first < failed_at; first += stretch) {
            const std::size_t end = std::min(failed_at, first + stretch);
            item_words(keys, first, end, stretch_keys.data());
            for (std::size_t i = first; i < end; ++i) {
                const std::uint32_t k = kind_of.find(stretch_keys[i - first]);
                if (k == no_kind || !kinds[k].has_text) continue;
                text_packets[k].starts.push_back(start_items[i]);
                text_packets[k].lengths.push_back(length_items[i]);
                text_packets[k].index.push_back(i);
            }
        }
    }
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        if (!kinds[k].has_text) continue;
        const TextPackets& of_kind = text_packets[k];
        const Packets packets{all.data, all.size, 0, of_kind.starts, of_kind.lengths};
        std::size_t limit = of_kind.starts.size();
        if (!fill_texts(kinds[k].plan, packets, kinds[k].texts, limit)) {
            kinds.clear();
            return raise_result_failure(count);
        }
        if (limit < of_kind.starts.size()) failed_at = std::min(failed_at, of_kind.index[limit]);
    }

    // The first failing packet in stream order, whatever its kind: its error as the packet's own.
    if (failed_at < count) {
        const std::uint64_t first = start_items[failed_at];
        const std::uint64_t size = length_items[failed_at];
        const std::uint64_t key_word = item_word(keys, failed_at);
        const std::string key = word_text(key_word, frames->key_signed);
        const std::uint32_t k = kind_of.find(key_word);
        if (k == no_kind) {
            return value_error_text("packet " + std::to_string(failed_at) + " at byte " + std::to_string(first) +
                                    " has key " + key + ", which has no recipe");
        }
        const std::uint64_t one_start[1] = {first};
        const std::uint64_t one_length[1] = {size};
        const Packets packet{all.data, all.size, 0, one_start, one_length};
        FailurePlace place;
        const Error error = packet_error(kinds[k].plan, packet, 0, place);
        return raise_wrapped(error, [&] {
            std::vector<std::string> notes = notes_for(place)();
            notes.push_back("packet " + std::to_string(failed_at) + " with key " + key + ", bytes " +
                            std::to_string(first) + " to " + std::to_string(first + size) + " of the data");
            return notes;
        });
    }

    // Each kind's result, as unpack_columns gives it: numbers in their blocks, texts in theirs.
    Ref result = Ref::steal(py::new_presized_dict(static_cast<Py_ssize_t>(kinds.size())));
    if (!result) return raise_result_failure(count);
    for (Kind& kind : kinds) {
        const auto packets = static_cast<Py_ssize_t>(kind.count);
        std::vector<Ref> columns(kind.plan.columns.size());
        for (std::size_t c = 0; c < kind.plan.columns.size(); ++c) {
            if (kind.plan.columns[c].kind == ValueKind::text) continue;
            columns[c] = Ref::steal(new_column(kind.plan.columns[c].item, packets, blocks.arena(kind.places[c].first),
                                               kind.items[c]));
            if (!columns[c]) return raise_result_failure(count);
        }
        Ref of_kind = Ref::steal(new_result(kind.plan, packets, columns, kind.texts));
        if (!of_kind) return raise_result_failure(count);
        // Hashing the recipes' own key again may run its code; everything here is whole.
        if (PyDict_SetItem(result.get(), kind.key.get(), of_kind.get()) < 0) return nullptr;
    }
    return result.release();
}

}  // namespace

bool init_frames_type(PyObject* module) {
    frames_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&frames_spec));
    if (frames_type == nullptr) return false;
    return PyModule_AddObjectRef(module, "Frames", reinterpret_cast<PyObject*>(frames_type)) == 0;
}

PyObject* unpack_frames(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "frames", "recipes", "offset_bits", "unknown", nullptr};
    PyObject* data = nullptr;
    PyObject* frames = nullptr;
    PyObject* recipes = nullptr;
    PyObject* offset = nullptr;
    PyObject* unknown = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|O$O:unpack_frames", const_cast<char**>(keywords), &data,
                                     &frames, &recipes, &offset, &unknown)) {
        return nullptr;
    }
    return at_boundary([&] {
        return decoding(" in unpack_frames", [&] { return unpack_frames_impl(data, frames, recipes, offset, unknown); });
    });
}

PyObject* frame(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "length", "length_adjust", "key", "start", "on_error", "known_keys",
                                     nullptr};
    PyObject* data = nullptr;
    PyObject* length = nullptr;
    PyObject* adjust = nullptr;
    PyObject* key = Py_None;
    PyObject* start = nullptr;
    PyObject* on_error = nullptr;
    PyObject* known = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O$OOOO:frame", const_cast<char**>(keywords), &data, &length,
                                     &adjust, &key, &start, &on_error, &known)) {
        return nullptr;
    }
    return at_boundary([&]() -> PyObject* {
        const RecursionGuard guard(" in frame");
        if (!guard.entered()) return nullptr;
        return frame_impl(data, length, adjust, key, start, on_error, known);
    });
}

}  // namespace telbit::columns
