// telbit_columns: whole archives of packets decoded into columns through the same recipes.
#include <Python.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "columns/arena.hpp"
#include "columns/column.hpp"
#include "columns/columns.hpp"
#include "columns/result.hpp"
#include "columns/text_column.hpp"
#include "py/compat.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/once.hpp"
#include "py/ref.hpp"
#include "recipe/walk.hpp"

namespace telbit::columns {
namespace {

// A buffer held for the length of the call.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { release(); }
    [[nodiscard]] bool take(PyObject* object, int flags) {
        held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
        return held_;
    }
    void release() noexcept {
        if (held_) PyBuffer_Release(&view_);
        held_ = false;
    }
    [[nodiscard]] const Py_buffer& view() const noexcept { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

PyObject* argument_error(const char* name, PyObject* object, const char* target) {
    return raise_argument_error(cast_error(object, target), name);
}

// How the items of an integer buffer are read: their size, sign and byte order.
struct IntegerLayout {
    std::size_t size = 0;
    bool is_signed = false;
    bool swapped = false;  // stored in the other byte order than this machine's
};

// The layout of a buffer of integers, by its struct format (one item code, after an optional
// byte-order prefix); false for any other format. Native formats ('@', '=' or none) take the
// code's C size; the standard ones ('<', '>', '!', which ctypes gives) state their byte order,
// and their size is the item size the buffer gives (ctypes marks a c_long array '<l' with
// 8-byte items on LP64 machines).
bool integer_layout(const Py_buffer& view, IntegerLayout& layout) {
    const char* format = view.format == nullptr ? "B" : view.format;
    bool standard = false;
    bool little = std::endian::native == std::endian::little;
    switch (*format) {
        case '@': case '=': ++format; break;
        case '<': standard = true; little = true; ++format; break;
        case '>': case '!': standard = true; little = false; ++format; break;
        default: break;
    }
    const char code = format[0];
    if (code == '\0' || format[1] != '\0') return false;
    std::size_t native_size = 0;
    switch (code) {
        case 'b': case 'B': native_size = 1; break;
        case 'h': case 'H': native_size = sizeof(short); break;
        case 'i': case 'I': native_size = sizeof(int); break;
        case 'l': case 'L': native_size = sizeof(long); break;
        case 'q': case 'Q': native_size = sizeof(long long); break;
        case 'n': case 'N': native_size = standard ? 0 : sizeof(Py_ssize_t); break;  // native only
        default: return false;
    }
    const auto size = static_cast<std::size_t>(view.itemsize);
    if (native_size == 0 || (size != 1 && size != 2 && size != 4 && size != 8)) return false;
    if (!standard && size != native_size) return false;
    layout.size = size;
    layout.is_signed = code == 'b' || code == 'h' || code == 'i' || code == 'l' || code == 'q' || code == 'n';
    layout.swapped = little != (std::endian::native == std::endian::little);
    return true;
}

// The value of one item, by its layout: sign-extended from its size.
std::int64_t integer_item(const IntegerLayout& layout, const char* item) noexcept {
    std::uint8_t bytes[8];
    std::memcpy(bytes, item, layout.size);
    if (layout.swapped) std::reverse(bytes, bytes + layout.size);
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (std::size_t i = layout.size; i-- > 0;) value = (value << 8) | bytes[i];
    } else {
        for (std::size_t i = 0; i < layout.size; ++i) value = (value << 8) | bytes[i];
    }
    const unsigned unused = 64 - 8 * static_cast<unsigned>(layout.size);
    if (layout.is_signed && unused != 0) {
        // Extend the sign through the unused high bits, avoiding implementation-defined shifts.
        const std::uint64_t sign = std::uint64_t{1} << (63 - unused);
        value = (value ^ sign) - sign;
    }
    return static_cast<std::int64_t>(value);
}

// The packet starts: an integer buffer, or a sequence of ints; each within the data and none
// below the one before.
bool read_starts(PyObject* object, std::size_t size, std::vector<std::uint64_t>& starts) {
    const auto refuse = [](const std::string& message) {
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return false;
    };
    const auto check = [&](std::size_t i, std::uint64_t start) {
        if (start > size) {
            return refuse("starts[" + std::to_string(i) + "] = " + std::to_string(start) +
                          " is past the end of data (" + std::to_string(size) + " bytes)");
        }
        if (i > 0 && start < starts.back()) {
            return refuse("starts must be ascending: starts[" + std::to_string(i) + "] = " + std::to_string(start) +
                          " is below starts[" + std::to_string(i - 1) + "] = " + std::to_string(starts.back()));
        }
        starts.push_back(start);
        return true;
    };
    Buffer buffer;
    IntegerLayout layout;
    // Strided buffers too: a NumPy slice such as starts[::2] is one. A buffer of anything but
    // integers is read as a sequence, if it is one.
    if (PyObject_CheckBuffer(object) && !PyBytes_Check(object) && !PyByteArray_Check(object) &&
        buffer.take(object, PyBUF_RECORDS_RO) && buffer.view().ndim <= 1 && integer_layout(buffer.view(), layout)) {
        const Py_buffer& view = buffer.view();
        const Py_ssize_t count = view.shape != nullptr && view.ndim == 1 ? view.shape[0] : view.len / view.itemsize;
        const Py_ssize_t step = view.ndim == 1 && view.strides != nullptr ? view.strides[0] : view.itemsize;
        try {
            starts.reserve(static_cast<std::size_t>(count));
        } catch (const std::length_error&) {
            // More than a vector can hold (a zero-stride array can claim any count): thrown by
            // the library before it asks for memory, so it is a path the sanitizer runs see.
            PyErr_Format(PyExc_MemoryError, "cannot hold %zd starts", count);
            return false;
        }
        for (Py_ssize_t i = 0; i < count; ++i) {
            const std::int64_t value = integer_item(layout, static_cast<const char*>(view.buf) + i * step);
            if (layout.is_signed && value < 0) {
                return refuse("starts[" + std::to_string(i) + "] = " + std::to_string(value) + " is negative");
            }
            if (!check(static_cast<std::size_t>(i), static_cast<std::uint64_t>(value))) return false;
        }
        return true;
    }
    if (buffer.view().ndim > 1 && integer_layout(buffer.view(), layout)) return refuse("starts must be one-dimensional");
    buffer.release();
    PyErr_Clear();
    Result<Ref> items = to_item_list(object);
    if (!items) {
        raise_argument_error(items.error(), "starts");
        return false;
    }
    RecipeItems list(items->get());
    list.snapshot();  // converting the items runs their __index__
    starts.reserve(static_cast<std::size_t>(list.size()));
    for (Py_ssize_t i = 0; i < list.size(); ++i) {
        // A negative int is refused as a negative item of a buffer is, by its place.
        if (PyLong_CheckExact(list[i])) {
            int overflow = 0;
            const long long value = PyLong_AsLongLongAndOverflow(list[i], &overflow);  // cannot fail on an int
            if (overflow < 0) return refuse("starts[" + std::to_string(i) + "] is negative");
            if (overflow == 0 && value < 0) {
                return refuse("starts[" + std::to_string(i) + "] = " + std::to_string(value) + " is negative");
            }
        }
        Result<std::uint64_t> start = to_u64(list[i]);
        if (!start) {
            raise_argument_error(start.error(), "starts");
            return false;
        }
        if (!check(static_cast<std::size_t>(i), *start)) return false;
    }
    return true;
}

std::vector<std::string> no_notes() { return {}; }

// An object of the result could not be made (its exception is set): the wrapped error, as for
// every failure after the arguments; out of memory in the words the numeric columns give.
PyObject* raise_result_failure(std::size_t count) {
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return raise_wrapped(already_raised(), no_notes);
    PyErr_Clear();
    return raise_wrapped(memory_error("cannot allocate the columns of " + std::to_string(count) + " packets"), no_notes);
}

// The blocks of memory a call's numeric columns lie in, held until the columns hold them.
class Blocks {
public:
    Blocks() = default;
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks() {
        for (Arena* arena : arenas_) {
            if (arena != nullptr) arena_drop(arena);
        }
    }
    // Where a column of `bytes` bytes goes: which block, and where in it. Small columns share a
    // block of up to arena_limit bytes; a large one has its own.
    std::pair<std::size_t, std::size_t> place(std::size_t bytes) {
        const std::size_t rounded = (bytes + column_alignment - 1) / column_alignment * column_alignment;
        if (rounded >= own_block_from) {
            sizes_.push_back(rounded);
            return {sizes_.size() - 1, 0};
        }
        if (shared_ == no_block || sizes_[shared_] + rounded > arena_limit) {
            shared_ = sizes_.size();
            sizes_.push_back(0);
        }
        const std::size_t offset = sizes_[shared_];
        sizes_[shared_] += rounded;
        return {shared_, offset};
    }
    void reserve() { arenas_.assign(sizes_.size(), nullptr); }
    // Every block's memory; false when some cannot be had. Needs no interpreter lock.
    [[nodiscard]] bool allocate() noexcept {
        for (std::size_t b = 0; b < sizes_.size(); ++b) {
            arenas_[b] = arena_new(sizes_[b]);
            if (arenas_[b] == nullptr) return false;
        }
        return true;
    }
    [[nodiscard]] Arena* arena(std::size_t block) const noexcept { return arenas_[block]; }

private:
    static constexpr std::size_t no_block = static_cast<std::size_t>(-1);
    std::vector<std::size_t> sizes_;
    std::vector<Arena*> arenas_;
    std::size_t shared_ = no_block;
};

// Decode every packet into the columns; the result dict, or null with the error raised.
PyObject* decode(RecipeItems& recipe, const Packets& packets, std::uint64_t offset_bits, bool wide) {
    FailurePlace place;
    Result<Plan> read = read_plan(recipe, offset_bits, packets.length, wide, place);
    if (!read) return raise_wrapped(read.error(), notes_for(place));
    const Plan& plan = *read;
    const std::size_t count = packets.count();

    std::vector<Ref> columns(plan.columns.size());
    std::vector<TextBuilder> texts(plan.columns.size());
    // What is made is let go of before the error is: out of memory, the error needs some.
    // (Columns and texts: letting go of them runs no Python code.)
    const auto result_failure = [&] {
        texts.clear();
        columns.clear();
        return raise_result_failure(count);
    };
    // Where each numeric column's items go; the text columns' texts are held apart.
    Blocks blocks;
    std::vector<std::pair<std::size_t, std::size_t>> places(plan.columns.size());
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
        if (plan.columns[c].kind != ValueKind::text) places[c] = blocks.place(count * item_size(plan.columns[c].item));
    }
    blocks.reserve();
    std::vector<std::uint8_t*> items(plan.columns.size(), nullptr);
    std::vector<std::uint64_t> scratch(scratch_items(plan, packets));

    std::size_t first_failure = count;
    bool allocated = true;
    // The numbers are filled without the interpreter lock: the plan holds plain values only, the
    // data is held as a buffer, and the columns' memory is not Python's. So threads that decode
    // parts of an archive run at once, the first writes to the columns' memory included.
    Py_BEGIN_ALLOW_THREADS
    allocated = blocks.allocate();
    if (allocated) {
        for (std::size_t c = 0; c < plan.columns.size(); ++c) {
            if (plan.columns[c].kind != ValueKind::text) items[c] = arena_data(blocks.arena(places[c].first)) + places[c].second;
        }
        fill_numbers(plan, packets, items, scratch, first_failure);
    }
    Py_END_ALLOW_THREADS
    if (!allocated) {
        texts.clear();
        return raise_wrapped(memory_error("cannot allocate the columns of " + std::to_string(count) + " packets"),
                             no_notes);
    }
    if (!fill_texts(plan, packets, texts, first_failure)) return result_failure();

    if (first_failure < count) {
        const Error error = packet_error(plan, packets, first_failure, place);
        const ByteSpan packet = packets.packet(first_failure);
        const auto start = static_cast<std::uint64_t>(packet.data() - packets.data);
        return raise_wrapped(error, [&] {
            std::vector<std::string> notes = notes_for(place)();
            notes.push_back("packet " + std::to_string(first_failure) + ", bytes " + std::to_string(start) + " to " +
                            std::to_string(start + packet.size()) + " of the data");
            return notes;
        });
    }

    // The numeric columns, each holding its block; objects the collector does not track.
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
        if (plan.columns[c].kind == ValueKind::text) continue;
        columns[c] = Ref::steal(new_column(plan.columns[c].item, static_cast<Py_ssize_t>(count),
                                           blocks.arena(places[c].first), items[c]));
        if (!columns[c]) return result_failure();
    }
    Ref result = Ref::steal(new_result(plan, static_cast<Py_ssize_t>(count), columns, texts));
    if (!result) return result_failure();
    return result.release();
}

PyObject* unpack_columns(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "recipe", "packet_length", "offset_bits", "starts", "wide", nullptr};
    PyObject* data = nullptr;
    PyObject* recipe_object = nullptr;
    PyObject* length_object = Py_None;
    PyObject* offset_object = nullptr;
    PyObject* starts_object = Py_None;
    int wide = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO$Op:unpack_columns", const_cast<char**>(keywords), &data,
                                     &recipe_object, &length_object, &offset_object, &starts_object, &wide)) {
        return nullptr;
    }
    // No C++ exception may cross into the interpreter.
    try {
        Result<Ref> items = to_item_list(recipe_object);
        if (!items) return raise_argument_error(items.error(), "recipe");

        if (!PyObject_CheckBuffer(data)) return argument_error("data", data, "buffer");
        Buffer buffer;
        if (!buffer.take(data, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) return nullptr;
        const Py_buffer& view = buffer.view();
        if (view.itemsize != 1) {
            PyErr_Format(PyExc_TypeError, "argument 'data': a buffer of bytes is required, not of %zd-byte items",
                         view.itemsize);
            return nullptr;
        }
        Packets packets;
        packets.data = static_cast<const std::uint8_t*>(view.buf);
        packets.size = static_cast<std::size_t>(view.len);

        std::uint64_t offset_bits = 0;
        if (offset_object != nullptr) {
            Result<std::uint64_t> offset = to_u64(offset_object);
            if (!offset) return raise_argument_error(offset.error(), "offset_bits");
            offset_bits = *offset;
        }

        if ((length_object == Py_None) == (starts_object == Py_None)) {
            PyErr_SetString(PyExc_TypeError, length_object == Py_None
                                                 ? "unpack_columns() needs packet_length or starts"
                                                 : "unpack_columns() takes packet_length or starts, not both");
            return nullptr;
        }
        std::vector<std::uint64_t> starts;
        if (length_object != Py_None) {
            Result<std::int64_t> length = to_i64(length_object);
            if (!length) return raise_argument_error(length.error(), "packet_length");
            if (*length < 1) {
                PyErr_Format(PyExc_ValueError, "packet_length must be at least 1, not %lld",
                             static_cast<long long>(*length));
                return nullptr;
            }
            if (packets.size % static_cast<std::uint64_t>(*length) != 0) {
                PyErr_Format(PyExc_ValueError, "data holds %zu bytes, not a whole number of packets of %lld bytes",
                             packets.size, static_cast<long long>(*length));
                return nullptr;
            }
            packets.length = static_cast<std::size_t>(*length);
        } else {
            if (!read_starts(starts_object, packets.size, starts)) return nullptr;
            packets.starts = starts;
        }

        const RecursionGuard guard(" in unpack_columns");
        if (!guard.entered()) return nullptr;
        try {
            RecipeItems recipe(items->get());
            return decode(recipe, packets, offset_bits, wide != 0);
        } catch (const std::bad_alloc&) {
            return raise_wrapped(memory_error(""), no_notes);
        } catch (const std::length_error&) {  // a count that no vector can hold
            return raise_wrapped(memory_error(""), no_notes);
        }
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::length_error&) {
        return PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "telbit_columns: unexpected internal failure");
        return nullptr;
    }
}

PyMethodDef methods[] = {
    {"unpack_columns", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpack_columns)),
     METH_VARARGS | METH_KEYWORDS,
     "unpack_columns(data, recipe, packet_length=None, offset_bits=0, *, starts=None, wide=False)\n--\n\n"
     "Decode every packet of `data` with the recipe, into one column per name: numbers in the\n"
     "narrowest item type that holds their field's values (64-bit ones with wide=True), texts as\n"
     "TextColumns; the result is a Columns, a dict that Arrow readers also take whole."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "telbit_columns", "Whole archives of packets into columns, through telbit's recipes.",
    0, methods, nullptr, nullptr, nullptr, nullptr,
};

ModuleOnce module_once("telbit_columns does not support sub-interpreters");

PyObject* initialise() {
    return module_once.get([]() -> PyObject* {
        if (!init_recipe_layer()) return nullptr;  // this module's own copy of the recipe layer
        Ref module = Ref::steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
        if (!module || !init_column_type(module.get()) || !init_text_column_type(module.get()) ||
            !init_result_type(module.get())) {
            return nullptr;
        }
        return module.release();
    });
}

}  // namespace
}  // namespace telbit::columns

PyMODINIT_FUNC PyInit_telbit_columns() {
    try {
        return telbit::columns::initialise();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_ImportError, "telbit_columns: initialisation failed");
        return nullptr;
    }
}
