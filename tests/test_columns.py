"""telbit_columns: whole archives into columns, held to the per-packet walk."""

import array
import ctypes
import math
import mmap
import pickle

import numpy
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import telbit
import telbit_columns
from arrow_reader import read_array, read_stream
from helpers import field, run_python
from leakcheck import assert_allocates_nothing_that_stays, swallow

unpack_columns = telbit_columns.unpack_columns

FIELDS = st.one_of(
    st.tuples(st.sampled_from(["unsigned", "twos_complement", "ones_complement", "sign_magnitude", "ieee754_f16",
                               "ieee754_f32", "ieee754_f64", "UNSIGNED"]),
              st.one_of(st.sampled_from([8, 16, 32, 64]), st.integers(0, 130))),
    st.tuples(st.sampled_from(["packed_bcd", "packed_bcd_signed", "unpacked_bcd", "unpacked_bcd_signed"]),
              st.integers(0, 72)),
    st.tuples(st.sampled_from(["utf8", "utf16", "utf16le", "utf32be", "us_ascii", "latin1", "windows_1252"]),
              st.integers(0, 48)),
    st.tuples(st.sampled_from(["ti_f32", "ieee754_f128", "unsinged"]), st.integers(0, 128)),
)
ENTRIES = st.builds(
    lambda name, kind, byte_order, reverse, offset: field(
        name, kind[0], kind[1], byte_order, reverse, **({} if offset is None else {"offset_bits": offset})),
    st.sampled_from(["a", "b", "c", "d"]), FIELDS, st.sampled_from(["big", "little", "BIG", "mid"]), st.booleans(),
    st.one_of(st.none(), st.integers(0, 96)))
RECIPES = st.lists(st.one_of(ENTRIES, ENTRIES, ENTRIES, st.just({"name": "a"}), st.just(7)), max_size=6)


def same(a, b):
    return a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))


def outcome(call):
    try:
        return call(), None
    except ValueError as error:
        return None, error


WIDE_FORMATS = {int: "Qq", float: "d"}
ARROW_FORMATS = {"B": "C", "H": "S", "I": "I", "Q": "L", "b": "c", "h": "s", "i": "i", "q": "l", "f": "f", "d": "g"}


def check_against_the_walk(data, packets, recipe, offset, columns_call):
    """Every packet's walk agrees with the columns, in both layouts: same values, or the first failing packet's error."""
    columns, error = outcome(columns_call)
    wide, wide_error = outcome(lambda: columns_call(wide=True))
    assert (columns is None) == (wide is None) and str(error) == str(wide_error)
    walks = [outcome(lambda p=p: telbit.unpack_parameters(p, offset, recipe)) for p in packets]
    if columns is not None:
        for index, (values, failure) in enumerate(walks):
            assert failure is None, (index, failure)
            assert list(values) == list(columns) == list(wide)
            assert all(same(columns[name][index], value) and same(wide[name][index], value)
                       for name, value in values.items())
        assert all(len(column) == len(packets) for column in columns.values())
        for name, column in wide.items():
            if isinstance(column, telbit_columns.TextColumn):
                assert type(columns[name]) is telbit_columns.TextColumn and column == columns[name]
                assert column.tolist() == [values[name] for values, _ in walks]
            elif packets:
                assert column.typecode in WIDE_FORMATS[type(column[0])]
        # What an Arrow reader sees: the same values, numbers in their buffer's own type.
        for layout in (columns, wide):
            arrow = read_stream(layout)
            assert list(arrow) == list(layout)
            for name, column in layout.items():
                expected = ("u", column.tolist()) if isinstance(column, telbit_columns.TextColumn) else \
                    (ARROW_FORMATS[column.typecode], column.tolist())
                assert all(map(same, arrow[name][1], expected[1])) and arrow[name][0] == expected[0]
                assert read_array(column)[0] == expected[0]
        return
    assert error.__cause__ is None and error.__context__ is None
    packet_notes = [note for note in error.__notes__ if note.startswith("packet ")]
    if not packet_notes:
        # An error of the recipe, before any packet: every packet's walk fails too.
        assert all(failure is not None for _, failure in walks)
        return
    index = int(packet_notes[0].split()[1].rstrip(","))
    assert all(failure is None for _, failure in walks[:index])
    failure = walks[index][1]
    assert failure is not None and str(failure) == str(error)
    assert failure.__notes__ == error.__notes__[:-1]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(recipe=RECIPES, length=st.integers(1, 12), count=st.integers(0, 4), offset=st.integers(0, 24), data=st.data())
def test_fixed_length_packets_agree_with_the_walk(recipe, length, count, offset, data):
    archive = data.draw(st.binary(min_size=length * count, max_size=length * count))
    packets = [archive[i * length:(i + 1) * length] for i in range(count)]
    check_against_the_walk(archive, packets, recipe, offset,
                           lambda **wide: unpack_columns(archive, recipe, length, offset, **wide))


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(recipe=RECIPES, archive=st.binary(max_size=60), offset=st.integers(0, 24), data=st.data())
def test_packets_at_their_starts_agree_with_the_walk(recipe, archive, offset, data):
    starts = sorted(data.draw(st.lists(st.integers(0, len(archive)), max_size=4)))
    ends = starts[1:] + [len(archive)]
    packets = [archive[s:e] for s, e in zip(starts, ends)]
    check_against_the_walk(archive, packets, recipe, offset,
                           lambda **wide: unpack_columns(archive, recipe, offset_bits=offset, starts=starts, **wide))


RECIPE = [field("count", "unsigned", 16), field("temp", "twos_complement", 16, "little"),
          field("volts", "ieee754_f32", 32), field("digits", "packed_bcd", 8), field("tag", "utf8", 16)]
PACKETS = [telbit.pack_parameters(RECIPE, {"count": i, "temp": -i, "volts": i / 4, "digits": i, "tag": f"p{i}"})
           for i in range(6)]
ARCHIVE = b"".join(PACKETS)
LENGTH = len(PACKETS[0])


def test_columns_are_typed_buffers_and_lists():
    columns = unpack_columns(ARCHIVE, RECIPE, LENGTH)
    assert [memoryview(columns[n]).format for n in ("count", "temp", "volts", "digits")] == ["H", "h", "f", "B"]
    wide = unpack_columns(ARCHIVE, RECIPE, LENGTH, wide=True)
    assert [memoryview(wide[n]).format for n in ("count", "temp", "volts", "digits")] == ["Q", "q", "d", "q"]
    assert all(wide[n].tolist() == columns[n].tolist() for n in ("count", "temp", "volts", "digits"))
    assert columns["tag"] == [f"p{i}" for i in range(6)]
    counts = columns["count"]
    view = numpy.asarray(counts)
    assert view.dtype == numpy.uint16 and numpy.shares_memory(view, numpy.asarray(counts))  # no copy
    assert counts.tolist() == list(counts) == list(range(6)) and counts[5] == 5 and len(counts) == 6
    with pytest.raises(IndexError):
        counts[6]
    assert list(unpack_columns(b"", RECIPE, LENGTH)) == [e["name"] for e in RECIPE]
    with pytest.raises(TypeError):
        type(counts)()  # only unpack_columns makes them: one without a kind has no buffer format


@pytest.mark.parametrize("make", [bytes, bytearray, memoryview, lambda b: numpy.frombuffer(b, numpy.uint8),
                                  lambda b: array.array("B", b)], ids=["bytes", "bytearray", "memoryview", "numpy", "array"])
def test_every_buffer_of_bytes(make):
    assert unpack_columns(make(ARCHIVE), RECIPE, LENGTH)["count"].tolist() == list(range(6))


def test_a_memory_mapped_file(tmp_path):
    path = tmp_path / "archive.bin"
    path.write_bytes(ARCHIVE)
    with path.open("rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert unpack_columns(mapped, RECIPE, LENGTH)["volts"].tolist() == [i / 4 for i in range(6)]


@pytest.mark.parametrize("call, error, message", [
    (lambda: unpack_columns(ARCHIVE, RECIPE, 0), ValueError, "packet_length must be at least 1, not 0"),
    (lambda: unpack_columns(ARCHIVE, RECIPE, LENGTH + 1), ValueError,
     f"data holds {len(ARCHIVE)} bytes, not a whole number of packets of {LENGTH + 1} bytes"),
    (lambda: unpack_columns(ARCHIVE, RECIPE), TypeError, "unpack_columns() needs packet_length or starts"),
    (lambda: unpack_columns(ARCHIVE, RECIPE, LENGTH, starts=[0]), TypeError,
     "unpack_columns() takes packet_length or starts, not both"),
    (lambda: unpack_columns(ARCHIVE, RECIPE, starts=[9, 3]), ValueError,
     "starts must be ascending: starts[1] = 3 is below starts[0] = 9"),
    (lambda: unpack_columns(ARCHIVE, RECIPE, starts=numpy.array([0, 99])), ValueError,
     f"starts[1] = 99 is past the end of data ({len(ARCHIVE)} bytes)"),
    (lambda: unpack_columns(ARCHIVE, RECIPE, starts=[0, -1]), ValueError, "starts[1] = -1 is negative"),
    (lambda: unpack_columns(ARCHIVE, RECIPE, starts=numpy.array([0, -1])), ValueError, "starts[1] = -1 is negative"),
    (lambda: unpack_columns(ARCHIVE, RECIPE, starts=numpy.arange(4)[::-1]), ValueError,
     "starts must be ascending: starts[1] = 2 is below starts[0] = 3"),
    (lambda: unpack_columns(numpy.zeros(4, numpy.int16), RECIPE, 1), TypeError,
     "argument 'data': a buffer of bytes is required, not of 2-byte items"),
    (lambda: unpack_columns("text", RECIPE, 1), TypeError, "argument 'data': 'str' object cannot be cast as 'buffer'"),
    (lambda: unpack_columns(ARCHIVE, "recipe", 1), TypeError, "argument 'recipe': Can't extract `str` to `Vec`"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


def test_the_first_failing_packet_is_reported_with_its_index():
    archive = bytearray(ARCHIVE)
    archive[4 * LENGTH + 8] = 0xAB  # packet 4's BCD byte; packet 2's text turns to ill-formed UTF-8 below
    archive[2 * LENGTH + 9] = 0xFF
    with pytest.raises(ValueError) as info:
        unpack_columns(archive, RECIPE, LENGTH)
    walk = pytest.raises(ValueError, telbit.unpack_parameters, bytes(archive[2 * LENGTH:3 * LENGTH]), 0, RECIPE)
    assert str(info.value) == str(walk.value)
    assert info.value.__notes__ == walk.value.__notes__ + [f"packet 2, bytes {2 * LENGTH} to {3 * LENGTH} of the data"]


def test_a_recipe_refused_for_every_packet_is_refused_without_packets():
    with pytest.raises(ValueError) as info:
        unpack_columns(b"", [field("x", "unsigned", 8), field("y", "unsigned", 64)], 4)
    assert str(info.value) == "ValueError: Field 'y' needs bytes 1 to 9 but the packet has 4 bytes"
    assert info.value.__notes__ == ["recipe entry 1 ('y')"]


def test_no_leaks_on_success_and_on_failure():
    bad = bytearray(ARCHIVE)
    bad[-1] = 0xFF
    calls = [lambda: unpack_columns(ARCHIVE, RECIPE, LENGTH), lambda: unpack_columns(bad, RECIPE, LENGTH),
             lambda: unpack_columns(ARCHIVE, RECIPE, starts=[0, LENGTH]),
             lambda: unpack_columns(ARCHIVE, [field("x", "ti_f32", 8)], LENGTH)]
    for call in calls * 50:  # what the first errors leave cached is not a leak
        swallow(call)
    assert_allocates_nothing_that_stays(calls, rounds=500)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_columns_pickle_as_the_array_of_their_values(protocol):
    # array.array's own reduction records the machine format, so the values load the same anywhere.
    for column in unpack_columns(ARCHIVE, RECIPE[:3], LENGTH).values():
        same_array = array.array(column.typecode, column.tolist())
        assert pickle.dumps(column, protocol) == pickle.dumps(same_array, protocol)
        assert pickle.loads(pickle.dumps(column, protocol)) == same_array


BY_STARTS = [0, LENGTH, 3 * LENGTH]


@pytest.mark.parametrize("starts", [
    (ctypes.c_int64 * 3)(*BY_STARTS), (ctypes.c_uint * 3)(*BY_STARTS), (ctypes.c_uint16.__ctype_be__ * 3)(*BY_STARTS),
    (ctypes.c_long * 3)(*BY_STARTS), numpy.array(BY_STARTS, ">i4"), numpy.array(BY_STARTS, "<u8"),
    numpy.array(BY_STARTS, numpy.uint8), array.array("h", BY_STARTS), (ctypes.c_double * 3)(*BY_STARTS),
], ids=["ctypes <q", "ctypes <I", "ctypes >H", "ctypes <l", "numpy >i", "numpy <Q", "numpy B", "array h",
        "floats"])
def test_starts_in_any_integer_buffer(starts):
    if isinstance(starts, ctypes.Array) and starts._type_ is ctypes.c_double:
        with pytest.raises(TypeError, match="^argument 'starts': "):
            unpack_columns(ARCHIVE, RECIPE, starts=starts)  # not integers: refused by the sequence rule
        return
    expected = unpack_columns(ARCHIVE, RECIPE, starts=BY_STARTS)
    assert {n: list(c) for n, c in unpack_columns(ARCHIVE, RECIPE, starts=starts).items()} == \
        {n: list(c) for n, c in expected.items()}


def test_starts_too_many_to_hold_are_a_memory_error():
    # A zero-stride array claims 2^61 items in one byte.
    starts = numpy.lib.stride_tricks.as_strided(numpy.zeros(1, numpy.int8), shape=(2**61,), strides=(0,))
    with pytest.raises(MemoryError, match=f"cannot hold {2**61} starts"):
        unpack_columns(ARCHIVE, RECIPE, starts=starts)


# A collection started while the columns and their lists of str are made runs a callback that
# reads every list of the archive's length: no list it can find may hold an empty slot.
READS_HALF_MADE_LISTS = """
import gc, telbit_columns
COUNT = 7919
def read_every_list(phase, info):
    for found in gc.get_objects():
        if type(found) is list and len(found) == COUNT:
            [len(item) for item in found]
gc.callbacks.append(read_every_list)
# More columns than the interpreter keeps lists on its free list: the later ones count as new
# objects, and start collections.
recipe = [{"name": f"t{i}", "encoding": "us_ascii", "bits": 16, "byte_order": "big", "reverse_bits": False,
           "offset_bits": 0} for i in range(200)]
gc.set_threshold(1)
for _ in range(3):
    columns = telbit_columns.unpack_columns(b"ok" * COUNT, recipe, 2)
    lists = [columns[name].tolist() for name in ("t0", "t199")]  # each str made before its list
gc.set_threshold(700)
print(sorted(set(columns["t199"])))
"""


def test_no_collection_finds_a_text_column_half_made():
    assert run_python(READS_HALF_MADE_LISTS).strip() == "['ok']"


@pytest.mark.parametrize("failing", [None, 4095, 4096, 8191, 8192])
def test_archives_past_a_block_agree_with_the_walk(failing):
    # 8193 two-byte packets: more than a block of them (a block never holds more than its
    # first-level cache budget of packets and items), the first failure anywhere in it.
    recipe = [field("digits", "packed_bcd", 8), field("count", "unsigned", 12, "little", True, offset_bits=0),
              field("tail", "twos_complement", 8, offset_bits=8)]
    archive = bytearray(numpy.random.default_rng(7).integers(0, 10, 2 * 8193, dtype=numpy.uint8).tobytes())
    if failing is not None:
        archive[2 * failing] = 0xA0
    packets = [bytes(archive[2 * i:2 * i + 2]) for i in range(8193)]
    check_against_the_walk(archive, packets, recipe, 0, lambda **wide: unpack_columns(archive, recipe, 2, **wide))


@pytest.mark.parametrize("order", ["big", "little"])
def test_every_half_precision_pattern(order):
    archive = numpy.arange(65536, dtype=">u2" if order == "big" else "<u2").tobytes()
    expected = [telbit.decode_ieee754_f16(pattern) for pattern in range(65536)]
    for wide in (False, True):
        column = unpack_columns(archive, [field("h", "ieee754_f16", 16, order)], 2, wide=wide)["h"]
        assert column.typecode == ("d" if wide else "f")
        assert all(map(same, column.tolist(), expected))
