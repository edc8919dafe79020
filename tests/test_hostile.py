"""Hostile objects in recipes, values and arguments: the documented exception or result,
never a crash, a use of freed memory or a leaked reference (the sanitizer run checks the
memory side of every test here)."""

import gc
import importlib.util
import operator
import os
import re
import sys
import textwrap
from collections.abc import Sequence

import pytest

import telbit
from helpers import field, run_python, wrapped
from hostile import (Changing, Index, LyingBytes, LyingSequence, Meddling, Number, Spiteful, Touchy, Unhashable,
                     Unrepresentable, grow, impostor, raiser)

PACKET = bytes(range(1, 33))


def unpack(recipe, packet=PACKET):
    return telbit.unpack_parameters(packet, 0, recipe)


def test_index_that_empties_the_entry_being_read():
    # The keys read after "bits" are gone; the name and encoding read before stay valid.
    entry = field("name-" + "x" * 20, "unsigned", None)
    entry["bits"] = Index(8, entry.clear)
    with pytest.raises(ValueError) as info:
        unpack([entry])
    assert str(info.value) == wrapped(KeyError, repr("Recipe missing required field: 'byte_order'"))


def test_index_that_replaces_the_name_while_it_is_used():
    entry = field("".join(["temperature", "_sensor"]), "unsigned", None)

    def replace():
        entry["name"] = "other"
        entry["encoding"] = "utf8"
        gc.collect()

    entry["bits"] = Index(8, replace)
    # The walk keeps the name and encoding it has read.
    assert unpack([entry]) == {"temperature_sensor": 1}
    assert entry["name"] == "other"


def test_offset_that_mutates_the_recipe_list():
    recipe = [field("a", "unsigned", 8), field("b", "unsigned", 8)]
    recipe[0]["offset_bits"] = Index(8, lambda: (recipe.clear(), recipe.append("junk"), gc.collect()))
    # The recipe was collected when the call began; changing the list does not change the walk.
    assert unpack(recipe) == {"a": 2, "b": 3}
    assert recipe == ["junk"]


def test_value_that_empties_the_values_and_the_recipe():
    recipe = [field("a", "unsigned", 8), field("b", "twos_complement", 8)]
    values = {}
    values["a"] = Index(7, lambda: (values.clear(), recipe[1].clear(), gc.collect()))
    values["b"] = -1
    with pytest.raises(ValueError) as info:
        telbit.pack_parameters(recipe, values)
    # The second entry was emptied by the first value's conversion.
    assert str(info.value) == wrapped(KeyError, repr("Recipe missing required field: 'name'"))


def test_value_whose_conversion_frees_the_entry_text():
    recipe = [field("".join(["long_name_", "abc"]), "".join(["unsig", "ned"]), 8, "".join(["BI", "G"]))]

    def scrub():
        recipe[0]["name"] = recipe[0]["encoding"] = recipe[0]["byte_order"] = None
        gc.collect()

    assert telbit.pack_parameters(recipe, {"long_name_abc": Index(9, scrub)}) == b"\x09"


def test_key_comparison_that_clears_the_entry():
    entry = {"name": "x", "encoding": "unsigned", Meddling("k"): 1, "byte_order": "big", "reverse_bits": False}
    entry["bits"] = 8
    Meddling.then = entry.clear
    with pytest.raises(ValueError) as info:
        unpack([entry])
    # Looking up "bits" compared with the odd key, which emptied the entry.
    assert str(info.value).startswith("KeyError: ")


def test_values_key_comparison_that_clears_values():
    values = {Meddling("k"): 0}
    values["bits"] = 5
    Meddling.then = values.clear
    with pytest.raises(ValueError) as info:
        telbit.pack_parameters([field("bits", "unsigned", 8)], values)
    assert str(info.value) == wrapped(KeyError, repr("Missing value for parameter: 'bits'"))


def test_name_that_cannot_be_hashed_is_copied_to_a_plain_str():
    # The result key is a plain str equal to the name, so its own __hash__ never runs.
    assert unpack([field(Unhashable("a"), "unsigned", 8)]) == {"a": 1}


@pytest.mark.parametrize("bad, exc_name", [
    (Index(2**70), "OverflowError"),
    (Index(-1), "OverflowError"),
    (Index(0, lambda: 1 / 0), "ZeroDivisionError"),
])
def test_index_results_and_failures(bad, exc_name):
    with pytest.raises(ValueError) as info:
        unpack([field("a", "unsigned", bad)])
    assert str(info.value).startswith(f"{exc_name}: ")
    with pytest.raises(ValueError) as info:
        telbit.pack_parameters([field("a", "unsigned", 8)], {"a": bad})
    assert str(info.value).startswith(f"{exc_name}: ")


def test_index_returning_non_int():
    class Weird:
        def __index__(self):
            return "eight"

    # The interpreter's own complaint, passed on as this interpreter words it.
    with pytest.raises(TypeError) as own:
        operator.index(Weird())
    with pytest.raises(ValueError) as info:
        unpack([field("a", "unsigned", Weird())])
    assert str(info.value) == wrapped(TypeError, str(own.value))


def test_float_returning_non_float():
    class Weird:
        def __float__(self):
            return "x"

    with pytest.raises(TypeError):
        telbit.encode_ieee754_f64(Weird())
    with pytest.raises(ValueError) as info:
        telbit.pack_parameters([field("f", "ieee754_f64", 64)], {"f": Weird()})
    assert str(info.value).startswith("TypeError: ")


@pytest.mark.parametrize("length", [0, 1, 10**9])
def test_sequence_whose_length_lies(length):
    items = [field("a", "unsigned", 8), field("b", "unsigned", 8)]
    assert unpack(LyingSequence(items, length)) == {"a": 1, "b": 2}


def test_sequence_whose_iterator_raises():
    class Broken(Sequence):
        def __len__(self):
            return 3

        def __getitem__(self, index):
            raise MemoryError("simulated")

        def __iter__(self):
            yield field("a", "unsigned", 8)
            raise OSError("half-way")

    with pytest.raises(OSError, match="half-way"):
        unpack(Broken())
    with pytest.raises(OSError, match="half-way"):
        telbit.pack_parameters(Broken(), {})


def test_list_subclass_iteration_is_used():
    class Reversed(list):
        def __iter__(self):
            return iter(list(list.__iter__(self))[::-1])

    recipe = Reversed([field("a", "unsigned", 8, offset_bits=0), field("b", "unsigned", 8, offset_bits=8)])
    assert list(unpack(recipe)) == ["b", "a"]


def test_exception_str_failure_in_packing():
    with pytest.raises(ValueError) as info:
        telbit.pack_parameters([field("a", "unsigned", 8)], {"a": Index(0, raiser(Spiteful))})
    assert str(info.value).endswith(": <exception str() failed>")


def test_bytes_and_str_subclasses_everywhere():
    class S(str):
        def __str__(self):
            return "other"

        def lower(self):
            return "utf8"

    recipe = [field(S("n"), S("UNSIGNED"), 8, S("Big"))]
    assert unpack(recipe, LyingBytes(b"\x05")) == {"n": 5}
    assert telbit.decode_utf8(LyingBytes(b"ok")) == "ok"
    assert telbit.encode_utf16be(S("A")) == b"\x00A"


# The call's own copy of the recipe must be out of reach of Python code that runs during the
# walk: code that finds it (through the garbage collector's referrer lists) and empties it
# frees the entries the walk is about to read.


def lists_holding(entry, besides):
    return [r for r in gc.get_referrers(entry) if isinstance(r, list) and all(r is not b for b in besides)]


@pytest.mark.parametrize("make_recipe", [list, lambda items: LyingSequence(items, 2)], ids=["list", "sequence"])
def test_the_call_copy_of_the_recipe_is_out_of_reach(make_recipe):
    entry = field("a", "unsigned", None)
    recipe = make_recipe([entry, field("b", "unsigned", 8)])
    seen = []
    callers_own = [recipe, getattr(recipe, "items", None)]
    entry["bits"] = Index(8, lambda: seen.extend(lists_holding(entry, callers_own)))
    assert unpack(recipe) == {"a": 1, "b": 2}
    assert telbit.pack_parameters(recipe, {"a": 1, "b": 2}) == b"\x01\x02"
    assert seen == []


EMPTY_THE_COPY = """
import gc, sys, telbit
entry = {"name": "a", "encoding": "unsigned", "byte_order": "big", "reverse_bits": False}
recipe = [entry] + [dict(entry, name=f"n{i}", bits=8) for i in range(40)]

class Index:
    def __index__(self):
        for holder in gc.get_referrers(entry):
            if isinstance(holder, list) and holder is not recipe:
                holder.clear()
        recipe.clear()
        gc.collect()
        [dict(x=i) for i in range(1000)]  # reuse the freed memory
        return 8

entry["bits"] = Index()
result = telbit.unpack_parameters(bytes(range(64)), 0, recipe)
print(sorted(result.items()) == sorted({"a": 0, **{f"n{i}": i + 1 for i in range(40)}}.items()))
"""


def test_emptying_the_call_copy_of_the_recipe_changes_nothing():
    # In a child process: the fault is a read of freed memory, which may crash.
    assert run_python(EMPTY_THE_COPY).strip() == "True"


@pytest.mark.parametrize("entry, values, expected", [
    # Packing sizes the packet in a first pass; a width or offset that grows before the second
    # pass writes only what fits in the packet the first pass sized.
    (field("x", "unsigned", Changing(8, 2**32 - 1)), {"x": 5}, b"\x00"),
    (field("x", "unsigned", Changing(16, 2**32 - 1), "little"), {"x": 5}, b"\x05\x00"),
    (field("x", "unsigned", Changing(16, 2**32 - 1), "little", True), {"x": 1}, b"\x00\x00"),
    (field("x", "utf8", Changing(8, 2**32 - 1)), {"x": "ABC"}, b"A"),
    (field("x", "utf8", Changing(16, 2**32 - 1), "little"), {"x": "ABC"}, b"CB"),
    (field("x", "unsigned", 8, offset_bits=Changing(0, 2**64 - 8)), {"x": 5}, b"\x00"),
    (field("x", "utf16be", 32, offset_bits=Changing(0, 8)), {"x": "AB"}, b"\x00\x00A\x00"),
    # A width that shrinks leaves the rest of the packet as the first pass made it.
    (field("x", "ieee754_f64", Changing(64, 0)), {"x": 1.0}, bytes(8)),
])
def test_extent_that_changes_between_the_passes(entry, values, expected):
    assert telbit.pack_parameters([entry], values) == expected


def ends_in_recursion_error(text):
    # Where in the cycle the limit is met depends on how deep the first call was made; met
    # just before str() of the error is taken, the text itself cannot be had.
    return text.endswith(("RecursionError: <exception str() failed>",)) or re.search(
        r"RecursionError: maximum recursion depth exceeded[^:]*$", text) is not None


def test_runaway_reentry_ends_in_recursion_error():
    # Each round of walk -> __index__ -> walk costs C stack that only the recursion limit
    # can bound.
    entry = field("a", "unsigned", None)
    entry["bits"] = Index(8, lambda: telbit.unpack_parameters(PACKET, 0, [entry]))
    with pytest.raises(ValueError) as info:
        unpack([entry])
    assert ends_in_recursion_error(str(info.value)), str(info.value)[-200:]

    class Value:
        def __index__(self):
            return telbit.pack_parameters([field("a", "unsigned", 8)], {"a": Value()})[0]

    with pytest.raises(ValueError) as info:
        telbit.pack_parameters([field("a", "unsigned", 8)], {"a": Value()})
    assert ends_in_recursion_error(str(info.value)), str(info.value)[-200:]


def test_reentry_gives_each_walk_its_own_results():
    inner_recipe = [field("x", "utf16le", 32, "little"), field("y", "twos_complement", 8)]
    seen = []

    def nested():
        seen.append(telbit.unpack_parameters(b"\x00B\x00A\xfe", 0, inner_recipe))
        seen.append(telbit.pack_parameters(inner_recipe, {"x": "hi", "y": -3}))
        with pytest.raises(ValueError):
            telbit.unpack_parameters(b"", 0, inner_recipe)

    outer = [field("a", "UTF16BE", 16), field("b", "Latin1", Index(8, nested), "LITTLE"),
             field("c", "unsigned", 8)]
    assert telbit.unpack_parameters(b"\x00Z\xe9\x07", 0, outer) == {"a": "Z", "b": "\xe9", "c": 7}
    assert seen == [{"x": "AB", "y": -2}, b"\x00i\x00h\xfd"]


@pytest.mark.parametrize("how, text", [
    ("raises", "<exception str() failed>"),
    ("not a str", "<exception str() failed>"),
    ("reenters", "inner text"),
    ("surrogate", "\ud800 lone"),
])
@pytest.mark.parametrize("where", ["bits", "offset", "value"])
def test_exception_whose_text_is_hostile(how, text, where):
    bad = Index(0, raiser(Spiteful, how))
    if where == "value":
        call = lambda: telbit.pack_parameters([field("a", "unsigned", 8)], {"a": bad})  # noqa: E731
    elif where == "offset":
        call = lambda: unpack([field("a", "unsigned", 8, offset_bits=bad)])  # noqa: E731
    else:
        call = lambda: unpack([field("a", "unsigned", bad)])  # noqa: E731
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == f"{Spiteful.__qualname__}: {text}"


def test_key_error_with_hostile_argument():
    with pytest.raises(ValueError) as info:
        unpack([field("a", "unsigned", Index(0, raiser(KeyError, Unrepresentable())))])
    assert str(info.value) == "KeyError: <exception str() failed>"


def test_key_comparison_that_grows_the_entry():
    entry = {"name": "x", "encoding": "unsigned", Meddling("k"): 1, "byte_order": "big", "reverse_bits": False}
    entry["bits"] = 8
    Meddling.then = grow(entry)
    # The lookup starts over on the grown dict and still finds "bits".
    assert unpack([entry]) == {"x": 1}
    values = {Meddling("k"): 0, "bits": 9}
    Meddling.then = grow(values)
    assert telbit.pack_parameters([field("bits", "unsigned", 8)], values) == b"\x09"


def test_flag_impostor_that_mutates_the_entry():
    # A class that borrows NumPy's name for its bool is asked for its truth value; whatever
    # that runs, the texts already read stay alive.
    def scrub():
        entry.clear()
        gc.collect()
        return True

    entry = field("".join(["na", "me"]), "".join(["utf", "8"]), 16, "".join(["lit", "tle"]), impostor(scrub))
    assert unpack([entry]) == {"name": "\x02\x01"}


def test_value_conversions_that_mutate_everything():
    recipe = [field("f", "ieee754_f32", 32), field("g", "ieee754_f16", 16, "little"), field("t", "utf8", 16)]

    class Sneaky:
        def __float__(self):
            recipe.clear()
            values.clear()
            gc.collect()
            return 1.5

    values = {"f": Sneaky(), "g": Sneaky(), "t": "ok"}
    # The walk took its recipe when the call began; the values dict is read as it is now,
    # so the emptied one no longer holds "g".
    with pytest.raises(ValueError) as info:
        telbit.pack_parameters(recipe, values)
    assert str(info.value) == wrapped(KeyError, repr("Missing value for parameter: 'g'"))


@pytest.mark.parametrize("value, expected", [
    (type("Big", (int,), {})(2**63 + 5), b"\x80\x00\x00\x00\x00\x00\x00\x05"),
    (type("Flt", (float,), {"__float__": lambda self: 99.0})(0.5), b"\x3f\xe0\x00\x00\x00\x00\x00\x00"),
])
def test_number_subclasses_are_read_by_value(value, expected):
    encoding = "unsigned" if isinstance(value, int) else "ieee754_f64"
    assert telbit.pack_parameters([field("v", encoding, 64)], {"v": value}) == expected


# How each interpreter's own test module runs code in a sub-interpreter and reports the
# failure: up to 3.12 a failed run raises; 3.13 renamed the module and returns the failure.
SUB_INTERPRETER_RUNS = {
    "_xxsubinterpreters": """
        try:
            interpreters.run_string(interpreter, "import MODULE")
        except interpreters.RunFailedError as error:
            print(error)
    """,
    "_interpreters": """
        failure = interpreters.run_string(interpreter, "import MODULE")
        print(f"<class '{failure.type.__name__}'>: {failure.msg}")
    """,
}


@pytest.mark.parametrize("name", ["telbit", "telbit_columns"])
@pytest.mark.parametrize("first", ["main", "sub-interpreter"])
def test_sub_interpreter_import_is_refused_and_harmless(name, first):
    available = [name for name in SUB_INTERPRETER_RUNS if importlib.util.find_spec(name) is not None]
    if not available:
        pytest.skip("the interpreter has no sub-interpreter test module")
    module = available[0]
    # Imported in the main interpreter after the sub-interpreter's refused import, the module
    # must be as usable as ever: a refused import leaves no trace.
    main_import = f"import telbit, {name}\n"
    script = textwrap.dedent(f"""
        import {module} as interpreters
        interpreter = interpreters.create()
    """) + (main_import if first == "main" else "") + textwrap.dedent(SUB_INTERPRETER_RUNS[module]).replace(
        "MODULE", name) + (main_import if first != "main" else "") + textwrap.dedent(f"""
        interpreters.destroy(interpreter)
        print(telbit.decode_utf8(b"still here"), {name}.__name__)
    """)
    output = run_python(script)
    # From 3.12 the interpreter itself refuses a single-phase module that the main interpreter
    # has loaded, before the module's own check can run; one that nobody has loaded yet is
    # refused by the module on 3.11 and 3.12, by the interpreter from 3.13.
    ours, theirs = f"{name} does not support sub-interpreters", f"module {name} does not support loading in subinterpreters"
    refusals = {ours} if sys.version_info < (3, 12) else {theirs} if first == "main" else {ours, theirs}
    refused, after = output.splitlines()
    assert refused in {f"<class 'ImportError'>: {refusal}" for refusal in refusals} and after == f"still here {name}"


REENTER_THE_FIRST_LOOKUP = """
import sys
import telbit
# Whether collections.abc is imported by now, and which name its import asks the hooks for,
# differ between interpreters (from 3.14, importing collections fills in collections.abc
# without asking). With both forgotten, the import asks for one of the two first.
sys.modules.pop("collections.abc", None)
sys.modules.pop("collections", None)
seen = []

class Hook:
    def find_spec(self, name, path=None, target=None):
        # Runs while telbit imports collections.abc for its first sequence check.
        if name in ("collections", "collections.abc") and not seen:
            seen.append("entered")  # once: the nested call imports collections.abc too
            seen[0] = telbit.unpack_parameters(b"\\x07", 0, range(0))
        return None

sys.meta_path.insert(0, Hook())
print(telbit.unpack_parameters(b"", 0, range(0)), seen)
"""


def test_import_hook_that_reenters_the_first_sequence_check():
    # The first check of a recipe that is not a list or tuple imports collections.abc once,
    # under a lock; an import hook that calls telbit again on the same thread must not wait
    # for that lock for ever. A fresh interpreter without site makes that check the first. A
    # hook that never ran leaves the list empty; a wait for ever ends in the timeout.
    assert run_python(REENTER_THE_FIRST_LOOKUP, "-S", timeout=60).strip() == "{} [{}]"


@pytest.mark.parametrize("function, args", [
    (telbit.encode_ieee754_f16, ()),
    (telbit.decode_twos_complement, (8,)),
    (telbit.decode_packed_bcd, (8, False)),
])
def test_argument_type_error_whose_text_fails(function, args):
    # The argument's TypeError gets its prefix even when its own text cannot be had; what
    # went wrong in str() does not replace it.
    with pytest.raises(TypeError) as info:
        function(Number(0, raiser(TypeError, Unrepresentable())), *args)
    assert type(info.value) is TypeError
    assert str(info.value) == "argument 'value': <exception str() failed>"


class Poltergeist:
    """Garbage that, when collected, replaces every text of the recipe and leaves more garbage."""

    recipe = []
    haunting = False

    def __init__(self):
        self.cycle = self

    def __del__(self):
        for entry in Poltergeist.recipe:
            for key in ("name", "encoding", "byte_order"):
                entry[key] = "".join([entry[key][:1], entry[key][1:]])  # an equal, new object
        if Poltergeist.haunting:
            Poltergeist()


def test_collections_at_every_allocation_change_nothing():
    # With a collection at every allocation of a container, a finalizer runs wherever the
    # walks allocate one; whatever they borrowed across it must have been held.
    recipe = [field(f"n{i}", "UNSIGNED", 8, "Big", offset_bits=8 * i) for i in range(6)]
    recipe += [field("t", "utf16LE", 32, "LITTLE"), field("\xe9", "Latin1", 8, "big")]
    values = {**{f"n{i}": i for i in range(6)}, "t": "hi", "\xe9": "\xe9"}
    Poltergeist.recipe, Poltergeist.haunting = recipe, True
    Poltergeist()
    thresholds = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for _ in range(100):
            packet = telbit.pack_parameters(recipe, values)
            assert telbit.unpack_parameters(packet, 0, tuple(recipe)) == values
            with pytest.raises(ValueError):
                telbit.unpack_parameters(packet[:7], 0, recipe)
    finally:
        gc.set_threshold(*thresholds)
        Poltergeist.recipe, Poltergeist.haunting = [], False
        gc.collect()


def test_touchy_keys_in_entries_and_values():
    # A dict keeps the hashes it was built with: a key whose __hash__ raises later is never
    # asked again. Its __eq__ is asked when a looked-up key shares its hash, and what it
    # raises ends the walk, wrapped.
    entry = dict(field("a", "unsigned", 8), **{Touchy("zz", like="a"): 0})
    values = {Touchy("a2", like="a"): 5}
    Touchy.armed = True
    try:
        assert unpack([entry]) == {"a": 1}
        with pytest.raises(ValueError) as info:
            telbit.pack_parameters([entry], values)
        assert str(info.value) == "ArithmeticError: no comparing"
    finally:
        Touchy.armed = False


# The walk holds the last reference to a str subclass whose __del__ rewrites the texts of the
# entry that follows: the walk must not let go of it while it borrows that entry's texts.
FINALIZER_REWRITES_THE_ENTRY = """
import telbit

def run(key):
    recipe = []

    class Hooked(str):
        def __del__(self):
            entry = recipe[2]
            entry["name"] = "n" + "x" * 3
            entry["byte_order"] = "".join(["bi", "g"])
            entry["encoding"] = "".join(["unsig", "ned"])

    first = {"name": "a", "encoding": "unsigned", "bits": 8, "byte_order": "big", "reverse_bits": False}
    first[key] = Hooked(first[key])

    class Drop:
        def __index__(self):  # leaves the walk's memo as the only holder of the Hooked text
            del first[key], recipe[1][key]
            return 8

    second = dict(first, name="b", offset_bits=Drop())
    third = {"name": "".join(["long_name_", "y" * 30]), "encoding": "".join(["unsig", "ned"]), "bits": 8,
             "byte_order": "".join(["bi", "g"]), "reverse_bits": False}
    recipe[:] = [first, second, third]
    return telbit.unpack_parameters(bytes(range(1, 9)), 0, recipe)

print(run(KEY))
"""


@pytest.mark.parametrize("key", ["encoding", "byte_order"])
def test_finalizer_of_a_remembered_name_that_rewrites_the_entry(key):
    output = run_python(FINALIZER_REWRITES_THE_ENTRY.replace("KEY", repr(key)))
    # The finaliser runs before the third entry is read, or after it was inserted: either way
    # the result holds one of the entry's names, whole.
    assert output.strip() in (repr({"a": 1, "b": 2, "long_name_" + "y" * 30: 3}), repr({"a": 1, "b": 2, "nxxx": 3}))


# Every allocation a walk makes, the interpreter's and C++'s alike, fails in the wrapped form.
# The process's address space is capped just above what it uses once its arguments are made,
# so that the one large allocation of the call fails.
OUT_OF_MEMORY = """
import resource, telbit, telbit_columns
SIZE = 96 << 20

def entry(encoding, bits, byte_order="big"):
    return {"name": "t", "encoding": encoding, "bits": bits, "byte_order": byte_order, "reverse_bits": False}

packet = bytes(SIZE)
text = "A" * SIZE
many = [entry("unsigned", 8)] * (2 << 20)
pages = int(open("/proc/self/statm").read().split()[0])
resource.setrlimit(resource.RLIMIT_AS, (pages * resource.getpagesize() + (48 << 20), resource.RLIM_INFINITY))
try:
    CALL
except BaseException as error:
    print(type(error).__name__, str(error))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads the process's size from /proc")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer runtime needs its own address space")
@pytest.mark.parametrize("call, expected", [
    ("telbit.unpack_parameters(packet, 0, [entry('utf8', 8 * SIZE, 'little')])", ""),  # the reversed copy of the field
    ("telbit.unpack_parameters(packet, 0, [entry('utf16be', 8 * SIZE)])", ""),  # the code-point buffer
    ("telbit.pack_parameters([entry('utf32', 8)], {'t': text})", ""),  # the encoded text
    ("telbit.pack_parameters(many, {'t': 0})", ""),  # the packing plan, one slot per entry
    ("telbit_columns.unpack_columns(packet, [entry('us_ascii', 8)], 1)",  # a text column's offsets
     " cannot allocate the columns of 100663296 packets"),
    ("telbit_columns.unpack_columns(packet, [entry('us_ascii', 8 << 20)], 1 << 20)",  # its UTF-8 bytes
     " cannot allocate the columns of 96 packets"),
])
def test_out_of_memory_inside_a_walk_is_wrapped(call, expected):
    assert run_python(OUT_OF_MEMORY.replace("CALL", call)).strip() == "ValueError MemoryError:" + expected


# A collection started by the walk's first allocation runs a finaliser that replaces every item
# of the recipe list: the walk must read the list as it is after that, never its old items.
COLLECTION_REPLACES_THE_RECIPE = """
import gc, telbit, telbit_columns

class Ghost:
    recipe = None
    def __init__(self):
        self.cycle = self
    def __del__(self):
        recipe, Ghost.recipe = Ghost.recipe, None
        if recipe is not None:
            recipe[:] = [{"junk": i} for i in range(1000)]  # the old item array is freed

walk = {"unpack": lambda recipe: telbit.unpack_parameters(bytes(50), 0, recipe),
        "columns": lambda recipe: telbit_columns.unpack_columns(bytes(50), recipe, 50)}[WALK]
outcomes = set()
for _ in range(200):
    recipe = [{"name": f"n{i}", "encoding": "unsigned", "bits": 8, "byte_order": "big", "reverse_bits": False}
              for i in range(50)]
    Ghost.recipe = recipe
    Ghost()
    gc.set_threshold(1)
    try:
        outcomes.add(len(walk(recipe)))
    except ValueError as error:
        outcomes.add(str(error))
    finally:
        gc.set_threshold(700)
print(sorted(outcomes, key=str))
"""


@pytest.mark.parametrize("walk", ["unpack", "columns"])
def test_collection_that_replaces_the_recipe_before_the_walk_reads_it(walk):
    output = run_python(COLLECTION_REPLACES_THE_RECIPE.replace("WALK", repr(walk)))
    # The whole recipe read, or the replacement's first entry refused; never freed items.
    assert set(eval(output)) <= {50, "KeyError: \"Recipe missing required field: 'name'\""}, output
