// Columns exported through the Arrow C data interface.
#include "columns/arrow.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "py/ref.hpp"

namespace telbit::columns {
namespace {

constexpr const char* schema_capsule_name = "arrow_schema";
constexpr const char* array_capsule_name = "arrow_array";
constexpr const char* stream_capsule_name = "arrow_array_stream";
constexpr const char* struct_format = "+s";

void hold(const ColumnMemory& memory) noexcept {
    if (memory.arena != nullptr) arena_hold(memory.arena);
    if (memory.text != nullptr) text_hold(memory.text);
}

void drop(const ColumnMemory& memory) noexcept {
    if (memory.arena != nullptr) arena_drop(memory.arena);
    if (memory.text != nullptr) text_drop(memory.text);
}

// What a schema made here owns: its strings and its children (each with its own release).
struct SchemaOwner {
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
};

void release_schema(ArrowSchema* schema) noexcept {
    auto* owner = static_cast<SchemaOwner*>(schema->private_data);
    for (ArrowSchema& child : owner->children) {
        if (child.release != nullptr) child.release(&child);  // a consumer may have moved it out
    }
    delete owner;
    schema->release = nullptr;
}

// Fill `out` (which the caller owns) with a schema of `format` named `name`, with a child per
// entry of `children` (name, format). Throws std::bad_alloc, leaving `out` untouched.
void fill_schema(ArrowSchema& out, const char* format, std::string name, std::int64_t flags,
                 const std::vector<std::pair<std::string, const char*>>& children = {}) {
    auto owner = std::make_unique<SchemaOwner>();
    owner->format = format;
    owner->name = std::move(name);
    owner->children.resize(children.size());
    owner->child_pointers.resize(children.size());
    // A child whose fill throws is left zeroed (release null), which release_schema skips.
    struct Guard {
        std::unique_ptr<SchemaOwner>& owner;
        ~Guard() {
            if (owner) {
                for (ArrowSchema& child : owner->children) {
                    if (child.release != nullptr) child.release(&child);
                }
            }
        }
    } guard{owner};
    for (std::size_t c = 0; c < children.size(); ++c) {
        fill_schema(owner->children[c], children[c].second, children[c].first, ARROW_FLAG_NULLABLE);
        owner->child_pointers[c] = &owner->children[c];
    }
    out.format = owner->format.c_str();
    out.name = owner->name.c_str();
    out.metadata = nullptr;
    out.flags = flags;
    out.n_children = static_cast<std::int64_t>(children.size());
    out.children = children.empty() ? nullptr : owner->child_pointers.data();
    out.dictionary = nullptr;
    out.release = release_schema;
    out.private_data = owner.release();
}

// What an array made here owns: a hold on the memory of its buffers, the buffer list, its
// children (each with its own release).
struct ArrayOwner {
    ColumnMemory memory;
    const void* buffers[3] = {nullptr, nullptr, nullptr};
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
};

// Runs on whatever thread the consumer lets go on, with or without the interpreter lock: it
// touches no Python object, and the holds it drops are atomic.
void release_array(ArrowArray* array) noexcept {
    auto* owner = static_cast<ArrayOwner*>(array->private_data);
    for (ArrowArray& child : owner->children) {
        if (child.release != nullptr) child.release(&child);
    }
    drop(owner->memory);
    delete owner;
    array->release = nullptr;
}

// Fill `out` with the array of one column, holding its memory. Throws std::bad_alloc, leaving
// `out` untouched and nothing held.
void fill_column_array(ArrowArray& out, const ExportedColumn& column) {
    auto* owner = new ArrayOwner;
    owner->memory = column.memory;
    hold(owner->memory);
    std::copy(std::begin(column.buffers), std::end(column.buffers), owner->buffers);
    out.length = column.length;
    out.null_count = 0;
    out.offset = 0;
    out.n_buffers = column.n_buffers;
    out.n_children = 0;
    out.buffers = owner->buffers;
    out.children = nullptr;
    out.dictionary = nullptr;
    out.release = release_array;
    out.private_data = owner;
}

// The struct array of a record batch: no buffer of its own but the absent validity one.
void fill_struct_array(ArrowArray& out, const std::vector<ExportedColumn>& columns, std::int64_t length) {
    auto owner = std::make_unique<ArrayOwner>();
    owner->children.resize(columns.size());
    owner->child_pointers.resize(columns.size());
    struct Guard {
        std::unique_ptr<ArrayOwner>& owner;
        ~Guard() {
            if (owner) {
                for (ArrowArray& child : owner->children) {
                    if (child.release != nullptr) child.release(&child);
                }
            }
        }
    } guard{owner};
    for (std::size_t c = 0; c < columns.size(); ++c) {
        fill_column_array(owner->children[c], columns[c]);
        owner->child_pointers[c] = &owner->children[c];
    }
    out.length = length;
    out.null_count = 0;
    out.offset = 0;
    out.n_buffers = 1;
    out.n_children = static_cast<std::int64_t>(columns.size());
    out.buffers = owner->buffers;
    out.children = columns.empty() ? nullptr : owner->child_pointers.data();
    out.dictionary = nullptr;
    out.release = release_array;
    out.private_data = owner.release();
}

// Capsule destructors: the struct is ours; what it holds is let go of unless a consumer took it
// (a consumer that moves it out marks it released).
void schema_capsule_destructor(PyObject* capsule) {
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, schema_capsule_name));
    if (schema == nullptr) return;  // cannot happen: the capsule is made here with this name
    if (schema->release != nullptr) schema->release(schema);
    delete schema;
}

void array_capsule_destructor(PyObject* capsule) {
    auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, array_capsule_name));
    if (array == nullptr) return;
    if (array->release != nullptr) array->release(array);
    delete array;
}

void stream_capsule_destructor(PyObject* capsule) {
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, stream_capsule_name));
    if (stream == nullptr) return;
    if (stream->release != nullptr) stream->release(stream);
    delete stream;
}

// A capsule that owns `pointer` (made with new) through `destructor`; on failure the pointer's
// contents are released and it is freed.
template <class T>
PyObject* new_capsule(T* pointer, const char* name, PyCapsule_Destructor destructor) {
    PyObject* capsule = PyCapsule_New(pointer, name, destructor);
    if (capsule == nullptr) {
        if (pointer->release != nullptr) pointer->release(pointer);
        delete pointer;
    }
    return capsule;
}

const char* type_name(std::string_view format) noexcept {
    static constexpr std::pair<std::string_view, const char*> names[] = {
        {"C", "uint8"}, {"S", "uint16"}, {"I", "uint32"}, {"L", "uint64"}, {"c", "int8"},  {"s", "int16"},
        {"i", "int32"}, {"l", "int64"},  {"f", "float32"}, {"g", "float64"}, {"u", "utf8"}, {"U", "large_utf8"},
        {"+s", "struct"},
    };
    for (const auto& [code, name] : names) {
        if (code == format) return name;
    }
    return "another type";
}

// The schema a consumer asks for, or null (None); false with a TypeError for anything else.
bool requested(PyObject* requested_schema, const ArrowSchema*& schema) {
    schema = nullptr;
    if (requested_schema == Py_None) return true;
    if (!PyCapsule_IsValid(requested_schema, schema_capsule_name)) {
        PyErr_Format(PyExc_TypeError, "requested_schema must be None or an 'arrow_schema' capsule, not '%.200s'",
                     Py_TYPE(requested_schema)->tp_name);
        return false;
    }
    schema = static_cast<const ArrowSchema*>(PyCapsule_GetPointer(requested_schema, schema_capsule_name));
    return schema != nullptr;
}

bool refuse_format(const char* what, const char* ours, const char* asked) {
    PyErr_Format(PyExc_TypeError,
                 "%s is Arrow %s (format '%s'); it cannot be exported as %s (format '%s') without a copy", what,
                 type_name(ours), ours, type_name(asked), asked);
    return false;
}

// Whether a requested schema asks for the formats given (an array's, or a struct's children's):
// a different one would need a copy. Names, flags and metadata are not data, and are not compared.
bool honour_array(const ArrowSchema* asked, const char* format) {
    if (asked == nullptr || std::strcmp(asked->format, format) == 0) return true;
    return refuse_format("the column", format, asked->format);
}

bool honour_stream(const ArrowSchema* asked, const std::vector<std::string>& names,
                   const std::vector<ExportedColumn>& columns) {
    if (asked == nullptr) return true;
    if (std::strcmp(asked->format, struct_format) != 0) return refuse_format("the result", struct_format, asked->format);
    if (asked->n_children != static_cast<std::int64_t>(columns.size())) {
        PyErr_Format(PyExc_TypeError, "the result has %zu columns; the requested schema has %lld", columns.size(),
                     static_cast<long long>(asked->n_children));
        return false;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const char* format = asked->children[c]->format;
        if (std::strcmp(format, columns[c].format) != 0) {
            const std::string what = "column '" + names[c] + "'";
            return refuse_format(what.c_str(), columns[c].format, format);
        }
    }
    return true;
}

// The stream's own state: the columns' memory held once for as long as the stream lives, and
// the one batch, handed out once.
struct StreamOwner {
    std::vector<std::string> names;
    std::vector<ExportedColumn> columns;
    std::int64_t length = 0;
    bool handed_out = false;
    std::string last_error;
};

// The stream's callbacks are C: no exception may leave them, and they run without the
// interpreter lock on whatever thread the consumer reads from.
int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
    auto* owner = static_cast<StreamOwner*>(stream->private_data);
    try {
        std::vector<std::pair<std::string, const char*>> children;
        children.reserve(owner->columns.size());
        for (std::size_t c = 0; c < owner->columns.size(); ++c) children.emplace_back(owner->names[c], owner->columns[c].format);
        fill_schema(*out, struct_format, "", 0, children);
        return 0;
    } catch (...) {
        return ENOMEM;  // the one thing that can throw here
    }
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
    auto* owner = static_cast<StreamOwner*>(stream->private_data);
    if (owner->handed_out) {
        out->release = nullptr;  // the end of the stream
        return 0;
    }
    try {
        fill_struct_array(*out, owner->columns, owner->length);
    } catch (...) {
        return ENOMEM;
    }
    owner->handed_out = true;
    return 0;
}

const char* stream_last_error(ArrowArrayStream*) noexcept { return "out of memory"; }  // the only error

void release_stream(ArrowArrayStream* stream) noexcept {
    auto* owner = static_cast<StreamOwner*>(stream->private_data);
    for (const ExportedColumn& column : owner->columns) drop(column.memory);
    delete owner;
    stream->release = nullptr;
}

}  // namespace

const char* arrow_format(char typecode) noexcept {
    switch (typecode) {
        case 'B': return "C";
        case 'H': return "S";
        case 'I': return "I";
        case 'Q': return "L";
        case 'b': return "c";
        case 'h': return "s";
        case 'i': return "i";
        case 'q': return "l";
        case 'f': return "f";
        case 'd': return "g";
        default: return "";
    }
}

PyObject* new_schema_capsule(const char* format) {
    auto* schema = new ArrowSchema{};
    try {
        fill_schema(*schema, format, "", ARROW_FLAG_NULLABLE);
    } catch (...) {
        delete schema;
        throw;
    }
    return new_capsule(schema, schema_capsule_name, schema_capsule_destructor);
}

PyObject* arrow_array_method(const ExportedColumn& column, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"requested_schema", nullptr};
    PyObject* requested_schema = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__arrow_c_array__", const_cast<char**>(keywords),
                                     &requested_schema)) {
        return nullptr;
    }
    try {
        return new_array_capsules(column, requested_schema);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* new_array_capsules(const ExportedColumn& column, PyObject* requested_schema) {
    const ArrowSchema* asked = nullptr;
    if (!requested(requested_schema, asked) || !honour_array(asked, column.format)) return nullptr;
    Ref schema = Ref::steal(new_schema_capsule(column.format));
    if (!schema) return nullptr;
    auto* array = new ArrowArray{};
    try {
        fill_column_array(*array, column);
    } catch (...) {
        delete array;
        throw;
    }
    Ref array_capsule = Ref::steal(new_capsule(array, array_capsule_name, array_capsule_destructor));
    if (!array_capsule) return nullptr;
    return PyTuple_Pack(2, schema.get(), array_capsule.get());
}

PyObject* new_stream_capsule(std::vector<std::string> names, std::vector<ExportedColumn> columns, std::int64_t length,
                             PyObject* requested_schema) {
    const ArrowSchema* asked = nullptr;
    if (!requested(requested_schema, asked) || !honour_stream(asked, names, columns)) return nullptr;
    auto owner = std::make_unique<StreamOwner>();
    owner->names = std::move(names);
    owner->columns = std::move(columns);
    owner->length = length;
    auto* stream = new ArrowArrayStream{};
    for (const ExportedColumn& column : owner->columns) hold(column.memory);  // nothing throws from here
    stream->get_schema = stream_get_schema;
    stream->get_next = stream_get_next;
    stream->get_last_error = stream_last_error;
    stream->release = release_stream;
    stream->private_data = owner.release();
    return new_capsule(stream, stream_capsule_name, stream_capsule_destructor);
}

}  // namespace telbit::columns
