// The numeric column type of telbit_columns.
#include "columns/column.hpp"

#include <bit>
#include <cstring>
#include <new>

#include "core/ieee754.hpp"
#include "py/ref.hpp"

namespace telbit::columns {
namespace {

struct ColumnObject {
    PyObject_HEAD
    std::uint8_t* items;
    Arena* arena;  // held: the block the items lie in
    Py_ssize_t length;
    Py_ssize_t itemsize;  // a field, so that a buffer's strides can point at it
    ItemType item;
    char format[2];
    bool read_only;  // a buffer of it refuses writers, and so do the views sliced from it
};

ColumnObject* as_column(PyObject* object) noexcept { return reinterpret_cast<ColumnObject*>(object); }

PyObject* item_object(const ColumnObject* column, Py_ssize_t i) {
    const std::uint8_t* at = column->items + i * column->itemsize;
    const auto read = [at]<class T>(T) {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    switch (column->item) {
        case ItemType::u8: return PyLong_FromUnsignedLong(read(std::uint8_t{}));
        case ItemType::u16: return PyLong_FromUnsignedLong(read(std::uint16_t{}));
        case ItemType::u32: return PyLong_FromUnsignedLong(read(std::uint32_t{}));
        case ItemType::u64: return PyLong_FromUnsignedLongLong(read(std::uint64_t{}));
        case ItemType::i8: return PyLong_FromLong(read(std::int8_t{}));
        case ItemType::i16: return PyLong_FromLong(read(std::int16_t{}));
        case ItemType::i32: return PyLong_FromLong(read(std::int32_t{}));
        case ItemType::i64: return PyLong_FromLongLong(read(std::int64_t{}));
        // Widened on the bits, whatever the floating-point environment.
        case ItemType::f32: return PyFloat_FromDouble(widen_binary32(read(std::uint32_t{})));
        case ItemType::f64: return PyFloat_FromDouble(read(double{}));
    }
    return nullptr;
}

void column_dealloc(PyObject* self) {
    arena_drop(as_column(self)->arena);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type: each of its objects holds it
}

Py_ssize_t column_length(PyObject* self) { return as_column(self)->length; }

PyObject* column_item(PyObject* self, Py_ssize_t i) {
    const ColumnObject* column = as_column(self);
    if (i < 0 || i >= column->length) {
        PyErr_SetString(PyExc_IndexError, "column index out of range");
        return nullptr;
    }
    return item_object(column, i);
}

// Items start to stop by step, as a column: a view that shares the block for a step of 1 (as
// NumPy's basic slicing does), a copy in a block of its own otherwise, whose items lie packed.
PyObject* column_slice(const ColumnObject* column, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) {
    if (step == 1) {
        PyObject* view = new_column(column->item, count, column->arena, column->items + start * column->itemsize);
        if (view != nullptr) as_column(view)->read_only = column->read_only;
        return view;
    }
    const auto size = static_cast<std::size_t>(column->itemsize);
    Arena* arena = arena_new(static_cast<std::size_t>(count) * size);
    if (arena == nullptr) return PyErr_NoMemory();
    std::uint8_t* items = arena_data(arena);
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::memcpy(items + static_cast<std::size_t>(i) * size, column->items + (start + i * step) * column->itemsize, size);
    }
    PyObject* sliced = new_column(column->item, count, arena, items);
    arena_drop(arena);  // the new column holds it now (or, when it could not be made, nothing does)
    return sliced;
}

PyObject* column_subscript(PyObject* self, PyObject* key) {
    const ColumnObject* column = as_column(self);
    return column_subscript_of(
        key, column->length,
        [column](Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) { return column_slice(column, start, step, count); },
        [self](Py_ssize_t i) { return column_item(self, i); });
}

int column_get_buffer(PyObject* self, Py_buffer* view, int flags) {
    ColumnObject* column = as_column(self);
    if (column->read_only && (flags & PyBUF_WRITABLE) != 0) {
        PyErr_SetString(PyExc_BufferError, "the column is read-only");
        view->obj = nullptr;
        return -1;
    }
    view->obj = Py_NewRef(self);
    static std::uint64_t nothing = 0;  // an empty column's buffer points somewhere all the same
    view->buf = column->items != nullptr ? static_cast<void*>(column->items) : &nothing;
    view->len = column->length * column->itemsize;
    view->readonly = column->read_only ? 1 : 0;
    view->itemsize = column->itemsize;
    view->format = (flags & PyBUF_FORMAT) != 0 ? column->format : nullptr;
    view->ndim = 1;
    view->shape = (flags & PyBUF_ND) != 0 ? &column->length : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &column->itemsize : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

PyObject* column_tolist(PyObject* self, PyObject*) {
    const ColumnObject* column = as_column(self);
    Ref list = Ref::steal(PyList_New(column->length));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < column->length; ++i) {
        PyObject* item = item_object(column, i);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i, item);
    }
    return list.release();
}

// Pickled as the array.array of the same type code and values is, by that array's own
// reduction: from protocol 3 it records the machine format of the words, so that a pickle
// loads with the same values on a machine of the other byte order.
PyObject* column_reduce_ex(PyObject* self, PyObject* protocol) {
    const ColumnObject* column = as_column(self);
    Ref array_module = Ref::steal(PyImport_ImportModule("array"));
    if (!array_module) return nullptr;
    Ref array = Ref::steal(PyObject_CallMethod(array_module.get(), "array", "s", column->format));
    if (!array) return nullptr;
    Ref words = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(column->items),
                                                     column->length * column->itemsize));
    if (!words) return nullptr;
    Ref filled = Ref::steal(PyObject_CallMethod(array.get(), "frombytes", "O", words.get()));
    if (!filled) return nullptr;
    return PyObject_CallMethod(array.get(), "__reduce_ex__", "O", protocol);
}

// For NumPy (and so pandas), the words themselves as an array of the column's format: a view,
// not a copy, unless a copy or another dtype is asked for.
PyObject* column_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"dtype", "copy", nullptr};
    PyObject* dtype = Py_None;
    PyObject* copy = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:__array__", const_cast<char**>(keywords), &dtype, &copy)) {
        return nullptr;
    }
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));  // asked by NumPy, so it is loaded
    if (!numpy) return nullptr;
    Ref view = Ref::steal(PyMemoryView_FromObject(self));
    if (!view) return nullptr;
    Ref array = Ref::steal(PyObject_CallMethod(numpy.get(), "asarray", "OO", view.get(), dtype));
    if (!array || copy != Py_True) return array.release();
    return PyObject_CallMethod(array.get(), "copy", nullptr);
}

PyObject* column_arrow_schema(PyObject* self, PyObject*) {
    try {
        return new_schema_capsule(arrow_format(as_column(self)->format[0]));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* column_arrow_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    ExportedColumn exported;
    (void)column_export(self, exported);  // self is a Column
    return arrow_array_method(exported, args, kwargs);
}

PyObject* column_repr(PyObject* self) {
    Ref items = Ref::steal(column_tolist(self, nullptr));
    if (!items) return nullptr;
    return PyUnicode_FromFormat("Column('%s', %R)", as_column(self)->format, items.get());
}

PyObject* column_typecode(PyObject* self, void*) { return PyUnicode_FromString(as_column(self)->format); }
PyObject* column_itemsize(PyObject* self, void*) { return PyLong_FromSsize_t(as_column(self)->itemsize); }

PyMethodDef column_methods[] = {
    {"tolist", column_tolist, METH_NOARGS, "tolist($self, /)\n--\n\nThe values, as a list of ints or floats."},
    {"__reduce_ex__", column_reduce_ex, METH_O, nullptr},
    {"__array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(column_array)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"__arrow_c_schema__", column_arrow_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe column's Arrow type, as an 'arrow_schema' capsule."},
    {"__arrow_c_array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(column_arrow_array)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_array__($self, /, requested_schema=None)\n--\n\n"
     "The column as an Arrow array of its own type (unsigned stays unsigned), without a copy: a pair of\n"
     "'arrow_schema' and 'arrow_array' capsules. The array keeps the column's memory alive for as long\n"
     "as its consumer holds it. A requested schema of another type is refused with a TypeError."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef column_getset[] = {
    {"typecode", column_typecode, nullptr, "The buffer format, an array.array type code: 'B', 'H', 'I', 'Q', 'b', "
     "'h', 'i', 'q', 'f' or 'd'.", nullptr},
    {"itemsize", column_itemsize, nullptr, "The size of one value in bytes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot column_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(column_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(column_repr)},
    {Py_sq_length, reinterpret_cast<void*>(column_length)},
    {Py_sq_item, reinterpret_cast<void*>(column_item)},
    {Py_mp_length, reinterpret_cast<void*>(column_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(column_subscript)},
    {Py_tp_iter, reinterpret_cast<void*>(PySeqIter_New)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(column_get_buffer)},
    {Py_tp_methods, column_methods},
    {Py_tp_getset, column_getset},
    {Py_tp_doc, const_cast<char*>(
        "A column of numbers: a sequence, a buffer of its type code's format, and an Arrow array.\n\n"
        "column[i] takes negative indices; column[a:b] is a view that shares the column's memory,\n"
        "column[a:b:c] with a step other than 1 a copy.")},
    {0, nullptr},
};

// Made only by unpack_columns: a Column made from Python would have no kind, and so no
// buffer format that a reader could take.
PyType_Spec column_spec = {"telbit_columns.Column", sizeof(ColumnObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, column_slots};

PyTypeObject* column_type = nullptr;  // made once, kept for the life of the process

}  // namespace

bool init_column_type(PyObject* module) {
    column_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&column_spec));
    if (column_type == nullptr) return false;
    return PyModule_AddObjectRef(module, "Column", reinterpret_cast<PyObject*>(column_type)) == 0;
}

PyObject* new_column(ItemType item, Py_ssize_t count, Arena* arena, std::uint8_t* items) {
    ColumnObject* column = PyObject_New(ColumnObject, column_type);
    if (column == nullptr) return nullptr;
    arena_hold(arena);
    column->items = items;
    column->arena = arena;
    column->length = count;
    column->itemsize = static_cast<Py_ssize_t>(item_size(item));
    column->item = item;
    column->format[0] = item_format(item);
    column->format[1] = '\0';
    column->read_only = false;
    return reinterpret_cast<PyObject*>(column);
}

void make_read_only(PyObject* column) noexcept { as_column(column)->read_only = true; }

bool column_items(PyObject* object, ColumnItems& items) noexcept {
    if (column_type == nullptr || Py_TYPE(object) != column_type) return false;
    const ColumnObject* column = as_column(object);
    items = ColumnItems{column->items, static_cast<std::size_t>(column->length), column->item};
    return true;
}

bool column_export(PyObject* object, ExportedColumn& exported) noexcept {
    if (Py_TYPE(object) != column_type) return false;
    const ColumnObject* column = as_column(object);
    exported.format = arrow_format(column->format[0]);
    exported.length = column->length;
    exported.n_buffers = 2;
    exported.buffers[0] = nullptr;
    exported.buffers[1] = column->items;
    exported.buffers[2] = nullptr;
    exported.memory = ColumnMemory{column->arena, nullptr};
    return true;
}

}  // namespace telbit::columns
