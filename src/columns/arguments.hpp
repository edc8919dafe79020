// The arguments the columns functions share: the data buffer, offsets given as integer buffers
// or sequences, and the wrapped failures of making a result.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "columns/columns.hpp"

namespace telbit::columns {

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

// The data argument: any C-contiguous buffer of bytes, held in `buffer`; its bytes in
// `packets`. False with the argument's error raised.
[[nodiscard]] bool take_data(PyObject* data, Buffer& buffer, Packets& packets);

PyObject* argument_error(const char* name, PyObject* object, const char* target);

// Byte offsets or counts, one per packet: an integer buffer (any byte order, strided too), or
// a sequence of ints. Each is refused by its place when negative, and, for `starts` (as
// `name`), when past the end of the data of `size` bytes, or (`ascending`) below the one before.
[[nodiscard]] bool read_offsets(PyObject* object, const char* name, std::size_t size, bool ascending,
                                std::vector<std::uint64_t>& offsets);

// Starts and, when given, lengths as the packets they describe: each packet within the data.
[[nodiscard]] bool check_lengths(const std::vector<std::uint64_t>& starts, const std::vector<std::uint64_t>& lengths,
                                 std::size_t size);

std::vector<std::string> no_notes();

// An object of the result could not be made (its exception is set): the wrapped error, as for
// every failure after the arguments; out of memory in the words the numeric columns give.
PyObject* raise_result_failure(std::size_t count);

}  // namespace telbit::columns
