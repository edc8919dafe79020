// The arguments the columns functions share.
#include "columns/arguments.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/ref.hpp"

namespace telbit::columns {

PyObject* argument_error(const char* name, PyObject* object, const char* target) {
    return raise_argument_error(cast_error(object, target), name);
}

namespace {

// How the items of an integer buffer are read: their size, sign and byte order.
struct IntegerLayout {
    std::size_t size = 0;
    bool is_signed = false;
    bool swapped = false;  // stored in the other byte order than this machine's
};

// The layout of a buffer of integers, by its struct format (one item code, after an optional
// byte-order prefix); false for any other format. Native formats ('@', '=' or none) take the
// code's C size; the standard ones ('<', '>', '!', which ctypes gives) state their byte order,
// and their size is the item size the buffer gives (ctypes marks a c_long array '<l' with
// 8-byte items on LP64 machines).
bool integer_layout(const Py_buffer& view, IntegerLayout& layout) {
    const char* format = view.format == nullptr ? "B" : view.format;
    bool standard = false;
    bool little = std::endian::native == std::endian::little;
    switch (*format) {
        case '@': case '=': ++format; break;
        case '<': standard = true; little = true; ++format; break;
        case '>': case '!': standard = true; little = false; ++format; break;
        default: break;
    }
    const char code = format[0];
    if (code == '\0' || format[1] != '\0') return false;
    std::size_t native_size = 0;
    switch (code) {
        case 'b': case 'B': native_size = 1; break;
        case 'h': case 'H': native_size = sizeof(short); break;
        case 'i': case 'I': native_size = sizeof(int); break;
        case 'l': case 'L': native_size = sizeof(long); break;
        case 'q': case 'Q': native_size = sizeof(long long); break;
        case 'n': case 'N': native_size = standard ? 0 : sizeof(Py_ssize_t); break;  // native only
        default: return false;
    }
    const auto size = static_cast<std::size_t>(view.itemsize);
    if (native_size == 0 || (size != 1 && size != 2 && size != 4 && size != 8)) return false;
    if (!standard && size != native_size) return false;
    layout.size = size;
    layout.is_signed = code == 'b' || code == 'h' || code == 'i' || code == 'l' || code == 'q' || code == 'n';
    layout.swapped = little != (std::endian::native == std::endian::little);
    return true;
}

// The value of one item, by its layout: sign-extended from its size.
std::int64_t integer_item(const IntegerLayout& layout, const char* item) noexcept {
    std::uint8_t bytes[8];
    std::memcpy(bytes, item, layout.size);
    if (layout.swapped) std::reverse(bytes, bytes + layout.size);
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (std::size_t i = layout.size; i-- > 0;) value = (value << 8) | bytes[i];
    } else {
        for (std::size_t i = 0; i < layout.size; ++i) value = (value << 8) | bytes[i];
    }
    const unsigned unused = 64 - 8 * static_cast<unsigned>(layout.size);
    if (layout.is_signed && unused != 0) {
        // Extend the sign through the unused high bits, avoiding implementation-defined shifts.
        const std::uint64_t sign = std::uint64_t{1} << (63 - unused);
        value = (value ^ sign) - sign;
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

bool read_offsets(PyObject* object, const char* name, std::size_t size, bool ascending,
                  std::vector<std::uint64_t>& offsets) {
    const std::string label = name;
    const auto refuse = [](const std::string& message) {
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return false;
    };
    const bool starts = label == "starts";
    const auto check = [&](std::size_t i, std::uint64_t offset) {
        if (starts && offset > size) {
            return refuse(label + "[" + std::to_string(i) + "] = " + std::to_string(offset) +
                          " is past the end of data (" + std::to_string(size) + " bytes)");
        }
        if (ascending && i > 0 && offset < offsets.back()) {
            return refuse(label + " must be ascending: " + label + "[" + std::to_string(i) + "] = " +
                          std::to_string(offset) + " is below " + label + "[" + std::to_string(i - 1) +
                          "] = " + std::to_string(offsets.back()));
        }
        offsets.push_back(offset);
        return true;
    };
    const auto negative = [&](std::size_t i, const std::string& value) {
        return refuse(label + "[" + std::to_string(i) + "]" + value + " is negative");
    };
    Buffer buffer;
    IntegerLayout layout;
    // Strided buffers too: a NumPy slice such as starts[::2] is one. A buffer of anything but
    // integers is read as a sequence, if it is one.
    if (PyObject_CheckBuffer(object) && !PyBytes_Check(object) && !PyByteArray_Check(object) &&
        buffer.take(object, PyBUF_RECORDS_RO) && buffer.view().ndim <= 1 && integer_layout(buffer.view(), layout)) {
        const Py_buffer& view = buffer.view();
        const Py_ssize_t count = view.shape != nullptr && view.ndim == 1 ? view.shape[0] : view.len / view.itemsize;
        const Py_ssize_t step = view.ndim == 1 && view.strides != nullptr ? view.strides[0] : view.itemsize;
        try {
            offsets.reserve(static_cast<std::size_t>(count));
        } catch (const std::length_error&) {
            // More than a vector can hold (a zero-stride array can claim any count): thrown by
            // the library before it asks for memory, so it is a path the sanitizer runs see.
            PyErr_Format(PyExc_MemoryError, "cannot hold %zd %s", count, name);
            return false;
        }
        for (Py_ssize_t i = 0; i < count; ++i) {
            const std::int64_t value = integer_item(layout, static_cast<const char*>(view.buf) + i * step);
            if (layout.is_signed && value < 0) return negative(static_cast<std::size_t>(i), " = " + std::to_string(value));
            if (!check(static_cast<std::size_t>(i), static_cast<std::uint64_t>(value))) return false;
        }
        return true;
    }
    if (buffer.view().ndim > 1 && integer_layout(buffer.view(), layout)) {
        return refuse(label + " must be one-dimensional");
    }
    buffer.release();
    PyErr_Clear();
    Result<Ref> items = to_item_list(object);
    if (!items) {
        raise_argument_error(items.error(), name);
        return false;
    }
    RecipeItems list(items->get());
    list.snapshot();  // converting the items runs their __index__
    offsets.reserve(static_cast<std::size_t>(list.size()));
    for (Py_ssize_t i = 0; i < list.size(); ++i) {
        // A negative int is refused as a negative item of a buffer is, by its place.
        if (PyLong_CheckExact(list[i])) {
            int overflow = 0;
            const long long value = PyLong_AsLongLongAndOverflow(list[i], &overflow);  // cannot fail on an int
            if (overflow < 0) return negative(static_cast<std::size_t>(i), "");
            if (overflow == 0 && value < 0) return negative(static_cast<std::size_t>(i), " = " + std::to_string(value));
        }
        Result<std::uint64_t> offset = to_u64(list[i]);
        if (!offset) {
            raise_argument_error(offset.error(), name);
            return false;
        }
        if (!check(static_cast<std::size_t>(i), *offset)) return false;
    }
    return true;
}

bool check_lengths(const std::vector<std::uint64_t>& starts, const std::vector<std::uint64_t>& lengths,
                   std::size_t size) {
    if (lengths.size() != starts.size()) {
        PyErr_Format(PyExc_ValueError, "lengths holds %zu values for %zu starts", lengths.size(), starts.size());
        return false;
    }
    return check_packets_within(starts.data(), lengths.data(), starts.size(), size);
}

bool check_packets_within(const std::uint64_t* starts, const std::uint64_t* lengths, std::size_t count,
                          std::size_t size) {
    for (std::size_t i = 0; i < count; ++i) {
        if (starts[i] > size || lengths[i] > size - starts[i]) {
            const std::string message = "packet " + std::to_string(i) + " (bytes " + std::to_string(starts[i]) + " to " +
                                        std::to_string(starts[i] + lengths[i]) + ") is past the end of data (" +
                                        std::to_string(size) + " bytes)";
            PyErr_SetString(PyExc_ValueError, message.c_str());
            return false;
        }
    }
    return true;
}

bool take_data(PyObject* data, Buffer& buffer, Packets& packets) {
    if (!PyObject_CheckBuffer(data)) {
        argument_error("data", data, "buffer");
        return false;
    }
    if (!buffer.take(data, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) return false;
    const Py_buffer& view = buffer.view();
    if (view.itemsize != 1) {
        PyErr_Format(PyExc_TypeError, "argument 'data': a buffer of bytes is required, not of %zd-byte items",
                     view.itemsize);
        return false;
    }
    packets.data = static_cast<const std::uint8_t*>(view.buf);
    packets.size = static_cast<std::size_t>(view.len);
    return true;
}

std::vector<std::string> no_notes() { return {}; }

// An object of the result could not be made (its exception is set): the wrapped error, as for
// every failure after the arguments; out of memory in the words the numeric columns give.
PyObject* raise_result_failure(std::size_t count) {
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return raise_wrapped(already_raised(), no_notes);
    PyErr_Clear();
    return raise_wrapped(memory_error("cannot allocate the columns of " + std::to_string(count) + " packets"), no_notes);
}

}  // namespace telbit::columns
