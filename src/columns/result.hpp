// The result of unpack_columns: a dict of its columns by name that Arrow readers also take
// whole (one record batch), with typed access to each kind of column.
#pragma once

#include <Python.h>

#include <span>

#include "columns/columns.hpp"
#include "columns/text_data.hpp"
#include "py/ref.hpp"

namespace telbit::columns {

// Makes the type ready; once, at module initialisation.
[[nodiscard]] bool init_result_type(PyObject* module);

// The result of a call: plan.columns[c]'s name to its column, in the plan's order. `columns[c]`
// holds each numeric column; each text column is made here from `texts[c]`, which holds its
// `count` texts. Null with an exception set when an object cannot be made.
[[nodiscard]] PyObject* new_result(const Plan& plan, Py_ssize_t count, std::span<Ref> columns,
                                   std::span<TextBuilder> texts);

}  // namespace telbit::columns
