// The text column: the texts of a field in the Arrow string layout (offsets and one UTF-8
// buffer), seen by Python as a read-only sequence of str made on demand, and by Arrow readers
// as a string array they take without a copy.
#pragma once

#include <Python.h>

#include "columns/arrow.hpp"
#include "columns/text_data.hpp"

namespace telbit::columns {

// Makes the type ready; once, at module initialisation.
[[nodiscard]] bool init_text_column_type(PyObject* module);

// A new column of texts first to first + count - 1 of `data`, which it holds (once more) for as
// long as it lives. An object the collector does not track: it holds no Python object.
[[nodiscard]] PyObject* new_text_column(TextData* data, Py_ssize_t first, Py_ssize_t count);

// Whether `object` is a TextColumn; and if so, its Arrow description (its memory not yet held).
[[nodiscard]] bool text_column_export(PyObject* object, ExportedColumn& exported) noexcept;

}  // namespace telbit::columns
