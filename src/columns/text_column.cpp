// The text column type of telbit_columns.
#include "columns/text_column.hpp"

#include <cstring>
#include <new>
#include <vector>

#include "columns/column.hpp"
#include "py/ref.hpp"

namespace telbit::columns {
namespace {

struct TextColumnObject {
    PyObject_HEAD
    TextData* data;    // held
    Py_ssize_t first;  // a slice's first text within data
    Py_ssize_t length;
};

TextColumnObject* as_text_column(PyObject* object) noexcept { return reinterpret_cast<TextColumnObject*>(object); }

PyTypeObject* text_column_type = nullptr;  // made once, kept for the life of the process

// Text i of the column, as UTF-8 bytes within the data.
struct Utf8Slice {
    const char* bytes;
    Py_ssize_t size;
};

Utf8Slice text_at(const TextColumnObject* column, Py_ssize_t i) noexcept {
    const auto index = static_cast<std::size_t>(column->first + i);
    const std::size_t begin = text_offset(*column->data, index);
    const std::size_t end = text_offset(*column->data, index + 1);
    return {reinterpret_cast<const char*>(column->data->chars) + begin, static_cast<Py_ssize_t>(end - begin)};
}

// The bytes are well-formed UTF-8 (written from decoded text), so decoding cannot fail on them.
PyObject* str_at(const TextColumnObject* column, Py_ssize_t i) {
    const Utf8Slice text = text_at(column, i);
    return PyUnicode_DecodeUTF8(text.bytes, text.size, nullptr);
}

void text_column_dealloc(PyObject* self) {
    text_drop(as_text_column(self)->data);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type: each of its objects holds it
}

Py_ssize_t text_column_length(PyObject* self) { return as_text_column(self)->length; }

PyObject* text_column_item(PyObject* self, Py_ssize_t i) {
    const TextColumnObject* column = as_text_column(self);
    if (i < 0 || i >= column->length) {
        PyErr_SetString(PyExc_IndexError, "column index out of range");
        return nullptr;
    }
    return str_at(column, i);
}

// A step of 1 gives a view of the same data; any other step a copy of the texts it picks.
PyObject* text_column_slice(const TextColumnObject* column, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) {
    if (step == 1) return new_text_column(column->data, column->first + start, count);
    std::size_t bytes = 0;
    for (Py_ssize_t i = 0; i < count; ++i) bytes += static_cast<std::size_t>(text_at(column, start + i * step).size);
    TextBuilder builder;
    bool built = builder.start(static_cast<std::size_t>(count), bytes);
    for (Py_ssize_t i = 0; built && i < count; ++i) {
        const Utf8Slice text = text_at(column, start + i * step);
        built = builder.append_utf8(reinterpret_cast<const std::uint8_t*>(text.bytes), static_cast<std::size_t>(text.size));
    }
    if (!built) return PyErr_NoMemory();
    TextData* data = builder.finish();
    PyObject* sliced = new_text_column(data, 0, count);
    text_drop(data);  // the new column holds it now (or, when it could not be made, nothing does)
    return sliced;
}

PyObject* text_column_subscript(PyObject* self, PyObject* key) {
    const TextColumnObject* column = as_text_column(self);
    return column_subscript_of(
        key, column->length,
        [column](Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) { return text_column_slice(column, start, step, count); },
        [self](Py_ssize_t i) { return text_column_item(self, i); });
}

// Every str is made before the list, so that no list with empty slots is ever reachable: a
// list is tracked by the collector from birth, and making a str may start a collection.
PyObject* text_column_tolist(PyObject* self, PyObject*) {
    const TextColumnObject* column = as_text_column(self);
    std::vector<Ref> strs(static_cast<std::size_t>(column->length));
    for (Py_ssize_t i = 0; i < column->length; ++i) {
        strs[static_cast<std::size_t>(i)] = Ref::steal(str_at(column, i));
        if (!strs[static_cast<std::size_t>(i)]) return nullptr;
    }
    PyObject* list = PyList_New(column->length);
    if (list == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < column->length; ++i) PyList_SET_ITEM(list, i, strs[static_cast<std::size_t>(i)].release());
    return list;
}

// 1 when text i equals `item`, 0 when not, -1 with an exception set.
int text_equals(const TextColumnObject* column, Py_ssize_t i, PyObject* item) {
    if (PyUnicode_CheckExact(item) && PyUnicode_IS_ASCII(item)) {
        // An ASCII str's characters are its UTF-8 bytes.
        const Utf8Slice text = text_at(column, i);
        return text.size == PyUnicode_GET_LENGTH(item) &&
               std::memcmp(text.bytes, PyUnicode_DATA(item), static_cast<std::size_t>(text.size)) == 0;
    }
    Ref ours = Ref::steal(str_at(column, i));
    if (!ours) return -1;
    return PyObject_RichCompareBool(ours.get(), item, Py_EQ);
}

// 1 when the column holds the texts of `other` (a TextColumn or a list), 0 when not, -1 with
// an exception set.
int same_texts(const TextColumnObject* column, PyObject* other) {
    if (Py_TYPE(other) == text_column_type) {
        const TextColumnObject* that = as_text_column(other);
        if (that->length != column->length) return 0;
        for (Py_ssize_t i = 0; i < column->length; ++i) {
            const Utf8Slice a = text_at(column, i);
            const Utf8Slice b = text_at(that, i);
            if (a.size != b.size || std::memcmp(a.bytes, b.bytes, static_cast<std::size_t>(a.size)) != 0) return 0;
        }
        return 1;
    }
    for (Py_ssize_t i = 0; i < column->length; ++i) {
        // An item's __eq__ may change the list: its length is read again for every item, and
        // the item is held while it is compared.
        if (PyList_GET_SIZE(other) != column->length) return 0;
        Ref item = Ref::borrow(PyList_GET_ITEM(other, i));
        const int equal = text_equals(column, i, item.get());
        if (equal != 1) return equal;
    }
    return PyList_GET_SIZE(other) == column->length ? 1 : 0;
}

PyObject* text_column_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !(PyList_Check(other) || Py_TYPE(other) == text_column_type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const int equal = same_texts(as_text_column(self), other);
    if (equal < 0) return nullptr;
    return PyBool_FromLong((equal == 1) == (op == Py_EQ));
}

// Pickled as the list of its texts: list() filled from an iterator over the column, so that
// the strs are made one at a time as the pickle is written, not all at once.
PyObject* text_column_reduce(PyObject* self, PyObject*) {
    Ref items = Ref::steal(PyObject_GetIter(self));
    if (!items) return nullptr;
    return Py_BuildValue("(O()OO)", reinterpret_cast<PyObject*>(&PyList_Type), Py_None, items.get());
}

PyObject* text_column_repr(PyObject* self) {
    Ref items = Ref::steal(text_column_tolist(self, nullptr));
    if (!items) return nullptr;
    return PyUnicode_FromFormat("TextColumn(%R)", items.get());
}

PyObject* text_column_arrow_schema(PyObject* self, PyObject*) {
    try {
        return new_schema_capsule(as_text_column(self)->data->wide ? "U" : "u");
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* text_column_arrow_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    ExportedColumn exported;
    (void)text_column_export(self, exported);  // self is a TextColumn
    return arrow_array_method(exported, args, kwargs);
}

PyMethodDef text_column_methods[] = {
    {"tolist", text_column_tolist, METH_NOARGS, "tolist($self, /)\n--\n\nThe texts, as a list of str."},
    {"__reduce__", text_column_reduce, METH_NOARGS, nullptr},
    {"__arrow_c_schema__", text_column_arrow_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe column's Arrow type (utf8, or large_utf8 past 2 GiB of text), as an "
     "'arrow_schema' capsule."},
    {"__arrow_c_array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(text_column_arrow_array)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_array__($self, /, requested_schema=None)\n--\n\n"
     "The column as an Arrow string array, without a copy: a pair of 'arrow_schema' and 'arrow_array'\n"
     "capsules. The array keeps the texts alive for as long as its consumer holds it. A requested\n"
     "schema of another type is refused with a TypeError."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot text_column_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(text_column_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(text_column_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(text_column_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_sq_length, reinterpret_cast<void*>(text_column_length)},
    {Py_sq_item, reinterpret_cast<void*>(text_column_item)},
    {Py_mp_length, reinterpret_cast<void*>(text_column_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(text_column_subscript)},
    {Py_tp_iter, reinterpret_cast<void*>(PySeqIter_New)},
    {Py_tp_methods, text_column_methods},
    {Py_tp_doc, const_cast<char*>(
        "A column of texts: a read-only sequence of str, made on demand from UTF-8 kept in the\n"
        "Arrow string layout, and an Arrow string array.\n\n"
        "column[i] takes negative indices; column[a:b] is a view that shares the column's memory,\n"
        "column[a:b:c] with a step other than 1 a copy. A column equals a list of the same strs and\n"
        "another column of the same texts; it pickles as the list of its texts.")},
    {0, nullptr},
};

// Made only by unpack_columns, like Column.
PyType_Spec text_column_spec = {"telbit_columns.TextColumn", sizeof(TextColumnObject), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, text_column_slots};

}  // namespace

bool init_text_column_type(PyObject* module) {
    text_column_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&text_column_spec));
    if (text_column_type == nullptr) return false;
    return PyModule_AddObjectRef(module, "TextColumn", reinterpret_cast<PyObject*>(text_column_type)) == 0;
}

PyObject* new_text_column(TextData* data, Py_ssize_t first, Py_ssize_t count) {
    TextColumnObject* column = PyObject_New(TextColumnObject, text_column_type);
    if (column == nullptr) return nullptr;
    text_hold(data);
    column->data = data;
    column->first = first;
    column->length = count;
    return reinterpret_cast<PyObject*>(column);
}

bool text_column_export(PyObject* object, ExportedColumn& exported) noexcept {
    if (Py_TYPE(object) != text_column_type) return false;
    const TextColumnObject* column = as_text_column(object);
    const bool wide = column->data->wide;
    // A slice's offsets start where its first text does: Arrow offsets need not start at 0.
    const auto* offsets = static_cast<const std::uint8_t*>(column->data->offsets) +
                          static_cast<std::size_t>(column->first) * (wide ? sizeof(std::int64_t) : sizeof(std::int32_t));
    exported.format = wide ? "U" : "u";
    exported.length = column->length;
    exported.n_buffers = 3;
    exported.buffers[0] = nullptr;
    exported.buffers[1] = offsets;
    exported.buffers[2] = column->data->chars;
    exported.memory = ColumnMemory{nullptr, column->data};
    return true;
}

}  // namespace telbit::columns
