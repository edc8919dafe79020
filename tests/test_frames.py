"""Mixed archives: frame and unpack_frames held to a plain loop of unpack_parameters."""

import math
import struct

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import telbit
import telbit_columns
from helpers import field
from leakcheck import assert_allocates_nothing_that_stays, swallow

# Space-packet-like headers: an 11-bit key in the first two bytes, the length minus 7 in bytes 4-5.
LENGTH = field("length", "unsigned", 16, offset_bits=32)
KEY = field("apid", "unsigned", 11, offset_bits=5)
RECIPES = {
    100: [field("id", "unsigned", 16), field("x", "packed_bcd", 8, offset_bits=48)],
    200: [field("y", "twos_complement", 16, "little", offset_bits=48), field("t", "us_ascii", 16, offset_bits=64)],
    300: [field("z", "ieee754_f32", 32, offset_bits=48)],
}


def packet(key, body):
    return struct.pack(">HHH", 0x0800 | key, 0xC000, len(body) - 1) + body


def outcome(call):
    try:
        return call(), None
    except ValueError as error:
        return None, error


def reference_frame(data, length, adjust, key=None, start=0, on_error="raise", known=None):
    """frame() as a plain loop of unpack_parameters over each packet's header."""
    ends = [f.get("offset_bits", 0) // 8 + (f["bits"] + 7) // 8 for f in (length, key) if f is not None]
    header = max(ends)

    def read(at, index):  # (size, key) or (None, fault text, refusal)
        remain = len(data) - at
        if remain < header:
            return None, f"packet {index} at byte {at} needs {header} bytes but {remain} remain", None
        values, refusal = outcome(lambda: telbit.unpack_parameters(data[at:], 0, [f for f in (length, key) if f]))
        if refusal is not None:
            return None, str(refusal), refusal
        size = values[length["name"]] + adjust
        found = values.get(key["name"]) if key else None
        if size < header:
            return None, f"packet {index} at byte {at} has length {size}, shorter than its header of {header} bytes", None
        if known is not None and found not in known:
            return None, f"packet {index} at byte {at} has key {found}, which is not known", None
        if size > remain:
            return None, f"packet {index} at byte {at} needs {size} bytes but {remain} remain", None
        return size, found, None

    starts, lengths, keys, skipped, error, at = [], [], [], [], None, start
    while at < len(data):
        size, found, refusal = read(at, len(starts))
        if size is None:
            if on_error == "raise":
                raise refusal if refusal is not None else ValueError(found)
            resumed = next((o for o in range(at + 1, len(data)) if read(o, 0)[0] is not None and (
                o + read(o, 0)[0] == len(data) or read(o + read(o, 0)[0], 0)[0] is not None)), None)
            if on_error == "resync" and resumed is not None:
                skipped.append((at, resumed))
                at = resumed
                continue
            error = found
            break
        starts.append(at)
        lengths.append(size)
        keys.append(found)
        at += size
    return starts, lengths, keys, at, error, skipped


def same(a, b):
    return a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))


KINDS = st.sampled_from([100, 200, 300, 400])
STREAMS = st.lists(st.tuples(KINDS, st.binary(min_size=1, max_size=24)), max_size=12)
DAMAGE = st.lists(st.tuples(st.integers(0, 400), st.binary(min_size=1, max_size=9)), max_size=2)


# Length and key fields read from one word of a packet's first eight bytes (big- or
# little-endian, masked), and ones read field by field (BCD, or reaching past byte 8).
LENGTHS = [LENGTH, LENGTH, field("length", "packed_bcd", 16, offset_bits=32), field("length", "unsigned", 12, offset_bits=36),
           field("length", "unsigned", 16, "little", offset_bits=32), field("length", "unsigned", 16, offset_bits=56)]
KEYS = [KEY, KEY, field("apid", "unsigned", 11, "little", offset_bits=5), field("apid", "unsigned", 16, offset_bits=64)]


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(stream=STREAMS, damage=DAMAGE, cut=st.integers(0, 8), mode=st.sampled_from(["raise", "stop", "resync"]),
       start=st.integers(0, 3), length=st.sampled_from(LENGTHS), key=st.sampled_from(KEYS),
       adjust=st.sampled_from([7, 7, 0, -9]))
def test_frame_agrees_with_the_walks(stream, damage, cut, mode, start, length, key, adjust):
    # Packets of known and unknown keys, garbage written in or over them, the tail cut short.
    data = bytearray(b"".join(packet(kind, body) for kind, body in stream))
    for at, garbage in damage:
        data[at:at] = garbage
    data = bytes(data[:max(0, len(data) - cut)])
    start = min(start, len(data))
    known = [100, 200, 300]
    expected, error = outcome(lambda: reference_frame(data, length, adjust, key, start, mode, known))
    got, got_error = outcome(lambda: telbit_columns.frame(data, length, adjust, key=key, start=start, on_error=mode,
                                                          known_keys=known))
    if error is not None:
        assert got_error is not None and str(got_error) == str(error)
        assert getattr(got_error, "__notes__", [])[:1] == getattr(error, "__notes__", [])[:1]
        return
    assert got_error is None, got_error
    starts, lengths, keys, stop, text, skipped = expected
    assert (got.starts.tolist(), got.lengths.tolist(), got.keys.tolist()) == (starts, lengths, keys)
    assert (got.stop, got.error, got.skipped, len(got)) == (stop, text, skipped, len(starts))


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(stream=STREAMS, unknown=st.sampled_from(["skip", "raise"]), offset=st.integers(0, 16))
def test_unpack_frames_agrees_with_the_walks(stream, unknown, offset):
    data = b"".join(packet(key, body) for key, body in stream)
    frames = telbit_columns.frame(data, LENGTH, 7, key=KEY)
    got, got_error = outcome(lambda: telbit_columns.unpack_frames(data, frames, RECIPES, offset, unknown=unknown))
    # The reference: each packet's walk in stream order, the first failure its error.
    expected = {key: {f["name"]: [] for f in recipe} for key, recipe in RECIPES.items()}
    error = None
    for index, (start, size, key) in enumerate(zip(frames.starts, frames.lengths, frames.keys)):
        if key not in RECIPES:
            if unknown == "raise":
                error = f"packet {index} at byte {start} has key {key}, which has no recipe"
                break
            continue
        values, failure = outcome(lambda: telbit.unpack_parameters(data[start:start + size], offset, RECIPES[key]))
        if failure is not None:
            error = failure
            assert got_error.__notes__ == failure.__notes__ + [
                f"packet {index} with key {key}, bytes {start} to {start + size} of the data"]
            break
        for name, value in values.items():
            expected[key][name].append(value)
    if error is not None:
        assert got is None and str(got_error) == str(error)
        return
    assert got_error is None, got_error
    assert list(got) == list(RECIPES)
    for key, columns in expected.items():
        assert list(got[key]) == list(columns)
        assert all(all(map(same, list(got[key][name]), values)) for name, values in columns.items())
        # Each kind's columns are what unpack_columns gives over its packets, bounded by their lengths.
        picked = [i for i, k in enumerate(frames.keys) if k == key]
        alone = telbit_columns.unpack_columns(data, RECIPES[key], offset_bits=offset,
                                              starts=[frames.starts[i] for i in picked],
                                              lengths=[frames.lengths[i] for i in picked])
        assert list(alone) == list(got[key])
        assert all(all(map(same, list(alone[name]), list(got[key][name]))) for name in alone)


def test_starts_of_one_kind_need_their_lengths():
    # Without lengths a packet runs to the next start, through the other kinds' packets between.
    data = packet(100, bytes(4)) + packet(200, b"\xaa" * 30) + packet(100, bytes(10))
    frames = telbit_columns.frame(data, LENGTH, 7, key=KEY)
    picked = [i for i, key in enumerate(frames.keys) if key == 100]
    starts, lengths = [frames.starts[i] for i in picked], [frames.lengths[i] for i in picked]
    recipe = [field("beyond", "unsigned", 16, offset_bits=8 * 12)]
    # the next packet's sequence word
    assert telbit_columns.unpack_columns(data, recipe, starts=starts)["beyond"].tolist() == [0xC000, 0]
    with pytest.raises(ValueError) as info:
        telbit_columns.unpack_columns(data, recipe, starts=starts, lengths=lengths)
    assert str(info.value) == "ValueError: Field 'beyond' needs bytes 12 to 14 but the packet has 10 bytes"


def test_recipes_are_refused_before_any_packet():
    data = packet(100, bytes(4))
    frames = telbit_columns.frame(data, LENGTH, 7, key=KEY)
    with pytest.raises(ValueError) as info:
        telbit_columns.unpack_frames(data, frames, {100: RECIPES[100], 7: [field("w", "unsinged", 8)]})
    assert str(info.value) == "ValueError: Unsupported encoding type: unsinged"
    assert info.value.__notes__ == ["recipe entry 0 ('w')", "the recipe of key 7"]


@pytest.mark.parametrize("call, error, message", [
    (lambda: telbit_columns.frame(b"", field("f", "ieee754_f32", 32)), ValueError,
     "argument 'length': encoding 'ieee754_f32' decodes to a float, not an integer"),
    (lambda: telbit_columns.frame(b"", field("f", "utf8", 16)), ValueError,
     "argument 'length': encoding 'utf8' decodes to a str, not an integer"),
    (lambda: telbit_columns.frame(b"", field("f", "unsigned", 0)), ValueError,
     "argument 'length': a field of 0 bits holds no length"),
    (lambda: telbit_columns.frame(b"", LENGTH, on_error="resync"), ValueError,
     "on_error='resync' needs key and known_keys"),
    (lambda: telbit_columns.frame(b"", LENGTH, on_error="skip"), ValueError,
     "on_error must be 'raise', 'stop' or 'resync', not 'skip'"),
    (lambda: telbit_columns.frame(b"ab", LENGTH, start=3), ValueError, "start = 3 is past the end of data (2 bytes)"),
    (lambda: telbit_columns.unpack_frames(b"", telbit_columns.frame(b"", LENGTH), {}), TypeError,
     "unpack_frames() needs frames with keys: frame(..., key=...)"),
    (lambda: telbit_columns.unpack_columns(b"abc", [], starts=[0, 1], lengths=[1]), ValueError,
     "lengths holds 1 values for 2 starts"),
    (lambda: telbit_columns.unpack_columns(b"abc", [], starts=[2, 0], lengths=[2, 1]), ValueError,
     "packet 0 (bytes 2 to 4) is past the end of data (3 bytes)"),
    (lambda: telbit_columns.unpack_frames(bytes(15), telbit_columns.frame(packet(1, bytes(4)) * 2, LENGTH, 7, key=KEY),
                                          {}), ValueError, "packet 1 (bytes 10 to 20) is past the end of data (15 bytes)"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


def test_frames_cannot_be_rewritten_under_unpack_frames():
    # unpack_frames trusts a Frames' offsets and keys: code that runs while it reads the recipes
    # (or another thread while it fills) must not be able to move a packet outside the data.
    data = packet(100, bytes(4)) + packet(200, bytes(8))
    frames = telbit_columns.frame(data, LENGTH, 7, key=KEY)
    for column in (frames.starts, frames.lengths, frames.keys, frames.starts[1:]):
        assert memoryview(column).readonly
        with pytest.raises(TypeError):
            memoryview(column)[0] = 1 << 40

    class Rewriting(dict):
        def items(self):
            memoryview(frames.starts)[1] = 1 << 40
            return super().items()

    with pytest.raises(TypeError):
        telbit_columns.unpack_frames(data, frames, Rewriting({100: RECIPES[100]}))
    assert frames.starts.tolist() == [0, 10]


def test_no_leaks_on_any_path():
    data = packet(100, bytes(4)) + packet(200, b"\x01" * 8) + packet(400, bytes(2))
    frames = telbit_columns.frame(data, LENGTH, 7, key=KEY)
    bcd = field("length", "packed_bcd", 16, offset_bits=32)
    calls = [lambda: telbit_columns.frame(data, LENGTH, 7, key=KEY),
             lambda: telbit_columns.frame(data[:-1], LENGTH, 7, key=KEY),
             lambda: telbit_columns.frame(b"\x00" * 5 + data, LENGTH, 7, key=KEY, on_error="resync", known_keys=[100]),
             lambda: telbit_columns.frame(data, bcd, 7, key=KEY, on_error="stop"),
             lambda: telbit_columns.frame(data, bcd, 7),
             lambda: telbit_columns.unpack_frames(data, frames, RECIPES),
             lambda: telbit_columns.unpack_frames(data, frames, RECIPES, unknown="raise"),
             lambda: telbit_columns.unpack_frames(data, frames, {100: [field("x", "unsigned", 8, offset_bits=800)]}),
             lambda: telbit_columns.unpack_frames(data, frames, {100: [field("x", "ti_f32", 8)]})]
    for call in calls * 20:  # what the first errors leave cached is not a leak
        swallow(call)
    assert_allocates_nothing_that_stays(calls, rounds=300)
