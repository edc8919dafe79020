// The numeric column: n items of one type (the narrowest that holds its field's values, or 64
// bits with `wide`) in memory it shares with the other columns of its call, seen by Python as a
// sequence and as a buffer, so that NumPy and pandas take it without a copy.
#pragma once

#include <Python.h>

#include <cstdint>

#include "columns/arena.hpp"
#include "columns/arrow.hpp"
#include "core/kernels.hpp"

namespace telbit::columns {

// Makes the type ready; once, at module initialisation.
[[nodiscard]] bool init_column_type(PyObject* module);

// A new column of `count` items of `item` at `items`, which lie in `arena`; the column holds
// the arena (once more) for as long as it lives. An object the collector does not track.
[[nodiscard]] PyObject* new_column(ItemType item, Py_ssize_t count, Arena* arena, std::uint8_t* items);

// Makes a new column's buffer refuse writers (and those of the views sliced from it): for
// columns whose items the module's own functions trust, such as a Frames' offsets.
void make_read_only(PyObject* column) noexcept;

// What a column holds, for the module's own functions: false (with nothing raised) for an
// object that is not a Column. The items are valid while the column is.
struct ColumnItems {
    const std::uint8_t* items = nullptr;
    std::size_t length = 0;
    ItemType item = ItemType::u64;
};
[[nodiscard]] bool column_items(PyObject* object, ColumnItems& items) noexcept;

// Whether `object` is a Column; and if so, its Arrow description (its memory not yet held).
[[nodiscard]] bool column_export(PyObject* object, ExportedColumn& exported) noexcept;

// The subscript of a column of `length` items: a slice, by `slice(start, step, count)`, or an
// index (negative ones from the end), by `item(i)`.
template <class Slice, class Item>
PyObject* column_subscript_of(PyObject* key, Py_ssize_t length, Slice slice, Item item) {
    if (PySlice_Check(key)) {
        Py_ssize_t start = 0;
        Py_ssize_t stop = 0;
        Py_ssize_t step = 0;
        if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
        // Apart from the call: it adjusts `start`, which an argument read first would miss.
        const Py_ssize_t count = PySlice_AdjustIndices(length, &start, &stop, step);
        return slice(start, step, count);
    }
    const Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) return nullptr;
    return item(i < 0 ? i + length : i);
}

}  // namespace telbit::columns
