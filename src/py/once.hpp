// The once-only steps: a lock that never deadlocks against the interpreter lock, and a module
// made once per process.
#pragma once

#include <Python.h>

#include <mutex>

namespace telbit {

struct OnceGate {
    // Recursive: the step may run Python code (an import runs import hooks) that calls
    // telbit again on the same thread and reaches the same gate. A plain mutex would wait
    // for itself there for ever; the nested call instead finds the step not done yet and
    // runs it itself.
    std::recursive_mutex mutex;
};

// Holds the gate for a scope. While it waits for the gate the thread lets go of the
// interpreter lock, so that a thread running the one-time step (which may itself give up
// the interpreter lock, for example while importing) can always finish it.
class GateLock {
public:
    explicit GateLock(OnceGate& gate) : gate_(gate) {
        if (!gate_.mutex.try_lock()) {
            Py_BEGIN_ALLOW_THREADS
            gate_.mutex.lock();
            Py_END_ALLOW_THREADS
        }
    }
    ~GateLock() { gate_.mutex.unlock(); }
    GateLock(const GateLock&) = delete;
    GateLock& operator=(const GateLock&) = delete;

private:
    OnceGate& gate_;
};

}  // namespace telbit

namespace telbit {

// A single-phase module's one object per process: made once, by the main interpreter, and
// handed to any later import there. The objects it is made with (interned names, the layers'
// once-made state) belong to the main interpreter, so an import from any other is refused,
// before anything is recorded: a sub-interpreter that imports first leaves no trace, and the
// main interpreter imports the module as if it had not tried.
class ModuleOnce {
public:
    explicit ModuleOnce(const char* refusal) noexcept : refusal_(refusal) {}

    // `make` returns the new module (a new reference) or null with an exception set.
    template <class Make>
    PyObject* get(Make make) {
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
            PyErr_SetString(PyExc_ImportError, refusal_);
            return nullptr;
        }
        GateLock lock(gate_);
        if (module_ != nullptr) return Py_NewRef(module_);
        PyObject* made = make();
        if (made != nullptr) module_ = Py_NewRef(made);  // kept for the life of the process
        return made;
    }

private:
    const char* refusal_;
    PyObject* module_ = nullptr;
    OnceGate gate_;
};

}  // namespace telbit
