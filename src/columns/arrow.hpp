// The Arrow C data interface: its structs as the interface declares them, and the export of
// columns through them to PyCapsules, without a copy. Every export holds the memory its
// buffers lie in, never a Python object, so that a consumer can let go of it on any thread,
// without the interpreter lock, for as long as it likes after the column is gone.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "columns/arena.hpp"
#include "columns/text_data.hpp"

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE
}

namespace telbit::columns {

// The memory a column's buffers lie in: a numeric column's block or a text column's data.
struct ColumnMemory {
    Arena* arena = nullptr;
    TextData* text = nullptr;
};

// One column as Arrow sees it: no nulls, so no validity buffer (buffers[0] is null), then the
// values (numbers), or the offsets and the UTF-8 bytes (texts).
struct ExportedColumn {
    const char* format = "";  // static storage: an Arrow format string
    std::int64_t length = 0;
    std::int64_t n_buffers = 2;
    const void* buffers[3] = {nullptr, nullptr, nullptr};
    ColumnMemory memory;  // not held by this description; each export holds it
};

// The Arrow format string of a buffer's item type code ('H' gives "S", uint16).
[[nodiscard]] const char* arrow_format(char typecode) noexcept;

// A new "arrow_schema" capsule for a column of `format`.
[[nodiscard]] PyObject* new_schema_capsule(const char* format);

// The pair (schema capsule, array capsule) of __arrow_c_array__. `requested_schema` (None or
// an "arrow_schema" capsule) must ask for this column's own format: any other would need a
// copy, and is refused with a TypeError.
[[nodiscard]] PyObject* new_array_capsules(const ExportedColumn& column, PyObject* requested_schema);

// A column type's __arrow_c_array__(requested_schema=None): the arguments bound, then the
// capsules of `column`, with no C++ exception let out.
[[nodiscard]] PyObject* arrow_array_method(const ExportedColumn& column, PyObject* args, PyObject* kwargs);

// An "arrow_array_stream" capsule of one record batch: a struct array of the columns, named by
// `names` (UTF-8), all of `length` items. `requested_schema` as for new_array_capsules.
[[nodiscard]] PyObject* new_stream_capsule(std::vector<std::string> names, std::vector<ExportedColumn> columns,
                                           std::int64_t length, PyObject* requested_schema);

}  // namespace telbit::columns
