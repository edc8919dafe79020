// The arguments the columns functions share: the data buffer, offsets given as integer buffers
// or sequences, and the wrapped failures of making a result.
#pragma once

#include <Python.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "columns/columns.hpp"
#include "core/result.hpp"
#include "py/errors.hpp"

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

// Each of `count` packets, starts[i] to starts[i] + lengths[i], within data of `size` bytes;
// false with the first that is not named in a ValueError.
[[nodiscard]] bool check_packets_within(const std::uint64_t* starts, const std::uint64_t* lengths, std::size_t count,
                                        std::size_t size);

std::vector<std::string> no_notes();

// A columns function's boundary: no C++ exception crosses into the interpreter. Out of memory
// (or a count no vector can hold) is a MemoryError, anything else a SystemError.
template <class Call>
PyObject* at_boundary(Call call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::length_error&) {
        return PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "telbit_columns: unexpected internal failure");
        return nullptr;
    }
}

// The decoding of a call, once its arguments are read: a recursive call named by `where`, and
// out of memory in it the wrapped error every failure from there on is.
template <class Call>
PyObject* decoding(const char* where, Call call) {
    const RecursionGuard guard(where);
    if (!guard.entered()) return nullptr;
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return raise_wrapped(memory_error(""), no_notes);
    } catch (const std::length_error&) {
        return raise_wrapped(memory_error(""), no_notes);
    }
}

// An object of the result could not be made (its exception is set): the wrapped error, as for
// every failure after the arguments; out of memory in the words the numeric columns give.
PyObject* raise_result_failure(std::size_t count);

}  // namespace telbit::columns
