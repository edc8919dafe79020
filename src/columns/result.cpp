// The result type of telbit_columns.
#include "columns/result.hpp"

#include <new>
#include <string>
#include <vector>

#include "columns/arrow.hpp"
#include "columns/column.hpp"
#include "columns/text_column.hpp"

namespace telbit::columns {
namespace {

// The heap type built by init_result_type and kept in this pointer for the life of the process;
// new_result calls it, so init_result_type must have succeeded first.
PyTypeObject* result_type = nullptr;  // made once, kept for the life of the process

// Which of the two column kinds typed_column accepts for a name.
enum class Kind { numbers, texts };

// The column of `name`, which must be of `kind`; a TypeError that names the column otherwise.
PyObject* typed_column(PyObject* self, PyObject* name, Kind kind) {
    // The lookup returns null both for a missing key and for a failed hash; only a missing key
    // leaves no exception set, which is why the next line checks PyErr_Occurred before raising
    // KeyError.
    Ref column = Ref::borrow(PyDict_GetItemWithError(self, name));
    if (!column) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
        return nullptr;
    }
    // Both export functions serve here only as type tests, and their description is thrown away.
    ExportedColumn unused;
    const bool numbers = column_export(column.get(), unused);
    const bool texts = text_column_export(column.get(), unused);
    if ((kind == Kind::numbers && numbers) || (kind == Kind::texts && texts)) return column.release();
    if (numbers || texts) {
        // For example, numbers('x') on a text column gives "column 'x' holds texts, not numbers:
        // use texts('x')".
        PyErr_Format(PyExc_TypeError, "column %R holds %s, not %s: use %s(%R)", name, numbers ? "numbers" : "texts",
                     numbers ? "texts" : "numbers", numbers ? "numbers" : "texts", name);
    } else {
        // Being a dict subclass, a result can hold any value a caller sets; such a value is named
        // by its type, cut to 200 characters.
        PyErr_Format(PyExc_TypeError, "column %R is a '%.200s', not a %s", name, Py_TYPE(column.get())->tp_name,
                     kind == Kind::numbers ? "Column" : "TextColumn");
    }
    return nullptr;
}

PyObject* result_numbers(PyObject* self, PyObject* name) { return typed_column(self, name, Kind::numbers); }
PyObject* result_texts(PyObject* self, PyObject* name) { return typed_column(self, name, Kind::texts); }

// Builds one record batch from every entry of the dict and hands the optional requested_schema on
// to new_stream_capsule.
PyObject* result_arrow_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"requested_schema", nullptr};
    PyObject* requested_schema = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__arrow_c_stream__", const_cast<char**>(keywords),
                                     &requested_schema)) {
        return nullptr;
    }
    try {
        std::vector<std::string> names;
        std::vector<ExportedColumn> columns;
        // The reservations match the dict's size; a failed allocation here or in the loop is
        // caught below and turned into MemoryError.
        names.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(self)));
        columns.reserve(names.capacity());
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // The key and value are borrowed: nothing in this loop runs Python code (the UTF-8 form of
        // a str is made in raw memory), so nothing can change the dict under it.
        while (PyDict_Next(self, &position, &key, &value)) {
            ExportedColumn column;
            // The value is tested before the key, so a dict with both a bad key and a bad value
            // reports the value.
            if (!column_export(value, column) && !text_column_export(value, column)) {
                PyErr_Format(PyExc_TypeError, "column %R is a '%.200s', not a Column or a TextColumn", key,
                             Py_TYPE(value)->tp_name);
                return nullptr;
            }
            // Keys need not be str, since the type is a dict.
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "column names must be str, not '%.200s'", Py_TYPE(key)->tp_name);
                return nullptr;
            }
            Py_ssize_t size = 0;
            const char* name = PyUnicode_AsUTF8AndSize(key, &size);
            if (name == nullptr) return nullptr;
            // Every column must have the first column's length; for example, columns of 3 and 5
            // items raise ValueError naming both.
            if (!columns.empty() && column.length != columns.front().length) {
                PyErr_Format(PyExc_ValueError, "column %R has %lld items, column '%s' %lld: a record batch needs "
                             "columns of one length", key, static_cast<long long>(column.length), names.front().c_str(),
                             static_cast<long long>(columns.front().length));
                return nullptr;
            }
            names.emplace_back(name, static_cast<std::size_t>(size));
            columns.push_back(column);
        }
        // An empty dict gives a batch of length 0 with no columns.
        const std::int64_t length = columns.empty() ? 0 : columns.front().length;
        return new_stream_capsule(std::move(names), std::move(columns), length, requested_schema);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// numbers and texts take the name as their only argument; the arrow method is cast through a plain
// function pointer because it takes keywords.
PyMethodDef result_methods[] = {
    {"numbers", result_numbers, METH_O,
     "numbers($self, name, /)\n--\n\nThe numeric column of `name`; a TypeError if it holds texts."},
    {"texts", result_texts, METH_O, "texts($self, name, /)\n--\n\nThe text column of `name`; a TypeError if it holds numbers."},
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(result_arrow_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\n"
     "The columns as an Arrow stream of one record batch (a struct array, the columns in the dict's\n"
     "order), without a copy: an 'arrow_array_stream' capsule. A requested schema of other types is\n"
     "refused with a TypeError."},
    {nullptr, nullptr, 0, nullptr},
};

// No new, dealloc or other slots are given, so making, freeing, copying and pickling are all
// inherited from dict.
PyType_Slot result_slots[] = {
    {Py_tp_methods, result_methods},
    {Py_tp_doc, const_cast<char*>(
        "The columns of unpack_columns: a dict of Column and TextColumn by name, which Arrow readers\n"
        "(pyarrow.table, polars.DataFrame) take whole without a copy.")},
    {0, nullptr},
};

// A dict in every other way: made, copied and pickled as a dict subclass is.
PyType_Spec result_spec = {"telbit_columns.Columns", 0, 0, Py_TPFLAGS_DEFAULT, result_slots};

}  // namespace

bool init_result_type(PyObject* module) {
    // The bases tuple that makes the type a subclass of dict.
    Ref bases = Ref::steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyDict_Type)));
    if (!bases) return false;
    result_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&result_spec, bases.get()));
    if (result_type == nullptr) return false;
    // The module gets its own reference, and result_type keeps the one from the type's creation.
    return PyModule_AddObjectRef(module, "Columns", reinterpret_cast<PyObject*>(result_type)) == 0;
}

// On entry, a non-null columns[c] already holds a numeric column, and a null one marks a text
// column still in texts[c].
PyObject* new_result(const Plan& plan, Py_ssize_t count, std::span<Ref> columns, std::span<TextBuilder> texts) {
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
        if (columns[c]) continue;
        TextData* data = texts[c].finish();
        // new_text_column holds the data once more, so the drop on the next line leaves the column
        // as its only holder.
        columns[c] = Ref::steal(new_text_column(data, 0, count));
        text_drop(data);  // the column holds it now (or, when it could not be made, nothing does)
        // On failure, the columns already made stay owned by the caller's Ref span.
        if (!columns[c]) return nullptr;
    }
    // Calling the type with no arguments makes an empty instance, as dict() would.
    Ref result = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(result_type)));
    if (!result) return nullptr;
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
        // Exact str keys and columns: inserting runs no Python code, and neither does letting go of
        // the half-filled dict on failure.
        if (PyDict_SetItem(result.get(), plan.columns[c].name.get(), columns[c].get()) < 0) return nullptr;
    }
    // The finished dict's reference passes to the caller.
    return result.release();
}

}  // namespace telbit::columns
