"""A plain reader of Arrow C data interface capsules, written from the interface's layout with
ctypes: the reference the columns' exports are checked against where no Arrow library is."""

import ctypes
import struct
import threading

SCHEMA, ARRAY, STREAM = b"arrow_schema", b"arrow_array", b"arrow_array_stream"


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


ArrowSchema._fields_ = [("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
                        ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64),
                        ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
                        ("dictionary", ctypes.POINTER(ArrowSchema)), ("release", ctypes.c_void_p),
                        ("private_data", ctypes.c_void_p)]
ArrowArray._fields_ = [("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
                       ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64),
                       ("buffers", ctypes.POINTER(ctypes.c_void_p)),
                       ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
                       ("dictionary", ctypes.POINTER(ArrowArray)), ("release", ctypes.c_void_p),
                       ("private_data", ctypes.c_void_p)]


class ArrowArrayStream(ctypes.Structure):
    _fields_ = [("get_schema", ctypes.c_void_p), ("get_next", ctypes.c_void_p), ("get_last_error", ctypes.c_void_p),
                ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]


_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
# Foreign calls through CFUNCTYPE let go of the interpreter lock: a release run this way proves
# that it needs none.
_release_schema = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
_release_array = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
_get_schema = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema))
_get_next = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray))
_release_stream = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))

FORMATS = {b"C": "B", b"S": "H", b"I": "I", b"L": "Q", b"c": "b", b"s": "h", b"i": "i", b"l": "q", b"f": "f",
           b"g": "d"}


def struct_in(capsule, kind, structure):
    return structure.from_address(_get_pointer(capsule, kind))


def moved(source):
    """Take the struct out of its capsule, as a consumer does: the capsule then holds a released one."""
    taken = type(source).from_buffer_copy(source)
    source.release = None
    return taken


def release(taken):
    """Let go of a moved struct from another thread, without the interpreter lock."""
    call = {ArrowSchema: _release_schema, ArrowArray: _release_array, ArrowArrayStream: _release_stream}[type(taken)]
    thread = threading.Thread(target=call(taken.release), args=(ctypes.byref(taken),))
    thread.start()
    thread.join()
    assert not taken.release


def values(schema, array):
    """The Python values of an array: numbers by their buffer, texts by their offsets and UTF-8 bytes."""
    assert array.null_count == 0 and array.offset == 0 and not array.buffers[0]
    fmt, count = schema.format, array.length
    if fmt in (b"u", b"U"):
        assert array.n_buffers == 3
        width = "i" if fmt == b"u" else "q"
        offsets = struct.unpack(f"={count + 1}{width}", ctypes.string_at(array.buffers[1], (count + 1) * struct.calcsize(width)))
        data = ctypes.string_at(array.buffers[2], offsets[-1]) if offsets[-1] else b""
        return [data[a:b].decode() for a, b in zip(offsets, offsets[1:])]
    assert array.n_buffers == 2
    code = FORMATS[fmt]
    return list(struct.unpack(f"={count}{code}", ctypes.string_at(array.buffers[1], count * struct.calcsize(code))))


def read_array(exporter):
    """(format, values) of an object's __arrow_c_array__, its structs released as a consumer would."""
    schema_capsule, array_capsule = exporter.__arrow_c_array__()
    schema = moved(struct_in(schema_capsule, SCHEMA, ArrowSchema))
    array = moved(struct_in(array_capsule, ARRAY, ArrowArray))
    try:
        return schema.format.decode(), values(schema, array)
    finally:
        release(schema)
        release(array)


def read_stream(exporter):
    """{name: (format, values)} of an object's __arrow_c_stream__ (one batch, then its end)."""
    capsule = exporter.__arrow_c_stream__()  # held while its struct is moved out
    stream = moved(struct_in(capsule, STREAM, ArrowArrayStream))
    schema, batch, end = ArrowSchema(), ArrowArray(), ArrowArray()
    try:
        assert _get_schema(stream.get_schema)(ctypes.byref(stream), ctypes.byref(schema)) == 0
        assert _get_next(stream.get_next)(ctypes.byref(stream), ctypes.byref(batch)) == 0
        assert _get_next(stream.get_next)(ctypes.byref(stream), ctypes.byref(end)) == 0 and not end.release
        assert schema.format == b"+s" and schema.n_children == batch.n_children
        return {schema.children[c].contents.name.decode():
                (schema.children[c].contents.format.decode(), values(schema.children[c].contents,
                                                                     batch.children[c].contents))
                for c in range(schema.n_children)}
    finally:
        release(schema)
        release(batch)
        release(stream)
