// Mixed archives: a stream framed by each packet's length field (frame), and every kind of
// packet in it decoded into its own columns in one pass (unpack_frames).
#pragma once

#include <Python.h>

namespace telbit::columns {

// Makes the Frames type ready; once, at module initialisation.
[[nodiscard]] bool init_frames_type(PyObject* module);

// frame(data, length, length_adjust=0, *, key=None, start=0, on_error="raise", known_keys=None)
PyObject* frame(PyObject* module, PyObject* args, PyObject* kwargs);

// unpack_frames(data, frames, recipes, offset_bits=0, *, unknown="skip")
PyObject* unpack_frames(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace telbit::columns
