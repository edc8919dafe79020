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
#include "columns/arguments.hpp"
#include "columns/blocks.hpp"
#include "columns/column.hpp"
#include "columns/columns.hpp"
#include "columns/frames.hpp"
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

// Decode every packet into the columns; the result dict, or null with the error raised.
PyObject* decode(RecipeItems& recipe, const Packets& packets, std::uint64_t offset_bits, bool wide) {
    // The place is filled by read_plan or packet_error with where in the recipe a failure arose,
    // and notes_for turns it into the notes that go with the raised error.
    FailurePlace place;
    Result<Plan> read = read_plan(recipe, offset_bits, packets.length, wide, place);
    if (!read) return raise_wrapped(read.error(), notes_for(place));
    const Plan& plan = *read;
    const std::size_t count = packets.count();

    // Both vectors have one slot per plan column, but numeric columns use only columns and text
    // columns use only texts, so each index is filled in one of the two.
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
    // Each numeric column gets an (arena, byte offset) pair sized count times its item size; for
    // example 1000 packets of a 2-byte item take 2000 bytes. Text columns keep the zero pair and
    // are never looked up.
    std::vector<std::pair<std::size_t, std::size_t>> places(plan.columns.size());
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
        if (plan.columns[c].kind != ValueKind::text) places[c] = blocks.place(count * item_size(plan.columns[c].item));
    }
    // The layout is reserved while the interpreter lock is still held; only allocate runs after
    // the lock is released.
    blocks.reserve();
    std::vector<std::uint8_t*> items(plan.columns.size(), nullptr);
    // The scratch is sized once here so the lock-free fill needs no allocation of its own.
    std::vector<std::uint64_t> scratch(scratch_items(plan, packets));

    // count means no packet failed; the fills lower it to the index of the first failing packet,
    // so one error is raised for the earliest one.
    std::size_t first_failure = count;
    bool allocated = true;
    // The numbers are filled without the interpreter lock: the plan holds plain values only, the
    // data is held as a buffer, and the columns' memory is not Python's. So threads that decode
    // parts of an archive run at once, the first writes to the columns' memory included.
    Py_BEGIN_ALLOW_THREADS
    allocated = blocks.allocate();
    // Pointers into the arenas are taken only after allocate succeeded, since before that the
    // arenas hold no memory.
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
    // Texts are built with the lock held and after the numbers, and they see the same
    // first_failure.
    if (!fill_texts(plan, packets, texts, first_failure)) return result_failure();

    // The notes gain the packet's byte range. For example, packet 3 starting at byte 48 and 16
    // bytes long adds "packet 3, bytes 48 to 64 of the data".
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
        // Each column is given its arena, so the block's memory lives as long as the column does;
        // Ref::steal takes over the new reference.
        columns[c] = Ref::steal(new_column(plan.columns[c].item, static_cast<Py_ssize_t>(count),
                                           blocks.arena(places[c].first), items[c]));
        if (!columns[c]) return result_failure();
    }
    Ref result = Ref::steal(new_result(plan, static_cast<Py_ssize_t>(count), columns, texts));
    if (!result) return result_failure();
    // The caller receives the result's reference, and the columns' references are dropped as the
    // vectors go out of scope.
    return result.release();
}

PyObject* unpack_columns(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "recipe", "packet_length", "offset_bits", "starts", "lengths", "wide",
                                     nullptr};
    PyObject* data = nullptr;
    PyObject* recipe_object = nullptr;
    PyObject* length_object = Py_None;
    PyObject* offset_object = nullptr;
    PyObject* starts_object = Py_None;
    PyObject* lengths_object = Py_None;
    int wide = 0;
    // data and recipe are required, packet_length and offset_bits may also be positional, and
    // after $ starts, lengths and wide are keyword-only; p stores the truth of wide as 0 or 1.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO$OOp:unpack_columns", const_cast<char**>(keywords), &data,
                                     &recipe_object, &length_object, &offset_object, &starts_object, &lengths_object,
                                     &wide)) {
        return nullptr;
    }
    // at_boundary runs the body and returns its result, either the new object or null with an
    // error set.
    return at_boundary([&]() -> PyObject* {
        Result<Ref> items = to_item_list(recipe_object);
        if (!items) return raise_argument_error(items.error(), "recipe");

        Buffer buffer;
        Packets packets;
        // The buffer keeps the data held for the whole decode, and packets describes its bytes.
        if (!take_data(data, buffer, packets)) return nullptr;

        std::uint64_t offset_bits = 0;
        // offset_object stays null when the argument is omitted, which gives the default of 0.
        if (offset_object != nullptr) {
            Result<std::uint64_t> offset = to_u64(offset_object);
            if (!offset) return raise_argument_error(offset.error(), "offset_bits");
            offset_bits = *offset;
        }

        // Comparing the two None tests rejects both "neither given" and "both given" with one
        // check. The message tells the two cases apart.
        if ((length_object == Py_None) == (starts_object == Py_None)) {
            PyErr_SetString(PyExc_TypeError, length_object == Py_None
                                                 ? "unpack_columns() needs packet_length or starts"
                                                 : "unpack_columns() takes packet_length or starts, not both");
            return nullptr;
        }
        // lengths without starts is rejected, because the packets are then all packet_length long.
        if (lengths_object != Py_None && starts_object == Py_None) {
            PyErr_SetString(PyExc_TypeError, "unpack_columns() takes lengths only with starts");
            return nullptr;
        }
        std::vector<std::uint64_t> starts;
        std::vector<std::uint64_t> lengths;
        if (length_object != Py_None) {
            Result<std::int64_t> length = to_i64(length_object);
            if (!length) return raise_argument_error(length.error(), "packet_length");
            // Rejecting values below 1 also keeps the modulo on the next test from dividing by
            // zero.
            if (*length < 1) {
                PyErr_Format(PyExc_ValueError, "packet_length must be at least 1, not %lld",
                             static_cast<long long>(*length));
                return nullptr;
            }
            // The data must split evenly. For example, 100 bytes with packet_length 16 leaves 4
            // over and is rejected, while 96 bytes gives 6 packets.
            if (packets.size % static_cast<std::uint64_t>(*length) != 0) {
                PyErr_Format(PyExc_ValueError, "data holds %zu bytes, not a whole number of packets of %lld bytes",
                             packets.size, static_cast<long long>(*length));
                return nullptr;
            }
            packets.length = static_cast<std::size_t>(*length);
        } else {
            // With lengths, each packet is bounded by its own; without, it runs to the next start.
            const bool bounded = lengths_object != Py_None;
            // Starts are read against the data size, and lengths are read only when given, then
            // checked against the starts and the data size.
            if (!read_offsets(starts_object, "starts", packets.size, !bounded, starts)) return nullptr;
            if (bounded && (!read_offsets(lengths_object, "lengths", packets.size, false, lengths) ||
                            !check_lengths(starts, lengths, packets.size))) {
                return nullptr;
            }
            // The local vectors outlive the decoding call below because they are declared in this
            // same lambda.
            packets.starts = starts;
            packets.lengths = lengths;
        }

        // The recipe items are wrapped only inside decoding, which runs the decode and passes the
        // suffix " in unpack_columns" along with it.
        return decoding(" in unpack_columns", [&] {
            RecipeItems recipe(items->get());
            return decode(recipe, packets, offset_bits, wide != 0);
        });
    });
}

// The functions take keyword arguments, so they are cast through a plain function pointer to
// PyCFunction, as METH_KEYWORDS requires. The table ends with the all-null sentinel.
PyMethodDef methods[] = {
    {"unpack_columns", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpack_columns)),
     METH_VARARGS | METH_KEYWORDS,
     "unpack_columns(data, recipe, packet_length=None, offset_bits=0, *, starts=None, lengths=None, wide=False)\n--\n\n"
     "Decode every packet of `data` with the recipe, into one column per name: numbers in the\n"
     "narrowest item type that holds their field's values (64-bit ones with wide=True), texts as\n"
     "TextColumns; the result is a Columns, a dict that Arrow readers also take whole."},
    {"frame", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(frame)), METH_VARARGS | METH_KEYWORDS,
     "frame(data, length, length_adjust=0, *, key=None, start=0, on_error='raise', known_keys=None)\n--\n\n"
     "Find the packets of a stream one after another by each one's length field (and its key)."},
    {"unpack_frames", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpack_frames)),
     METH_VARARGS | METH_KEYWORDS,
     "unpack_frames(data, frames, recipes, offset_bits=0, *, unknown='skip')\n--\n\n"
     "Decode every framed packet with the recipe of its key, in one pass: a dict of columns per key."},
    {nullptr, nullptr, 0, nullptr},
};

// m_size 0: the module keeps no per-module state, which is why sub-interpreters are refused below.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "telbit_columns", "Whole archives of packets into columns, through telbit's recipes.",
    0, methods, nullptr, nullptr, nullptr, nullptr,
};

// module_once builds the module through get; the message is for the sub-interpreter case.
ModuleOnce module_once("telbit_columns does not support sub-interpreters");

PyObject* initialise() {
    return module_once.get([]() -> PyObject* {
        // The recipe layer is set up before the module exists, so a failure there leaves nothing
        // to let go of.
        if (!init_recipe_layer()) return nullptr;  // this module's own copy of the recipe layer
        Ref module = Ref::steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
        // Types are added in order, and the first failure stops the rest; the Ref then drops the
        // half-made module.
        if (!module || !init_column_type(module.get()) || !init_text_column_type(module.get()) ||
            !init_result_type(module.get()) || !init_frames_type(module.get())) {
            return nullptr;
        }
        return module.release();
    });
}

}  // namespace
}  // namespace telbit::columns

PyMODINIT_FUNC PyInit_telbit_columns() {
    // A C++ exception must not cross into the interpreter, so it is turned into a raised Python
    // error here.
    try {
        return telbit::columns::initialise();
    } catch (const std::bad_alloc&) {
        // PyErr_NoMemory sets MemoryError and returns null, the failed-import value.
        return PyErr_NoMemory();
    } catch (...) {
        // Any other exception becomes an ImportError with a fixed message.
        PyErr_SetString(PyExc_ImportError, "telbit_columns: initialisation failed");
        return nullptr;
    }
}
