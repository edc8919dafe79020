"""Mixed archives: frame and unpack_frames beside the routes a user has without them, never run as a test.

    python bench/frames.py [--packets 2000000] [--rounds 5]

A space-packet stream of --packets interleaved packets of three kinds (APIDs 100, 200, 300, with
8, 11 and 14 fields after the 6-byte primary header: about 11 fields a packet) is decoded
- by frame (the length field at bytes 4-5, the APID as the key) and unpack_frames;
- the route before them: a struct.unpack_from loop over the length fields for every kind's
  starts, then unpack_columns(starts=) per kind;
- by ccsdspy, when it is installed (pip install ccsdspy, in the benchmark's environment only):
  utils.split_by_apid, then FixedLength.load per kind;
and unpack_frames per field is set beside unpack_columns over the same packets stored back to
back, kind by kind. Every route's columns are checked equal first; calls alternate, and each
figure is a median.
"""

import argparse
import io
import os
import statistics
import struct
import sys
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import telbit_columns  # noqa: E402
from workloads import entry  # noqa: E402

# Each kind's fields after the primary header, as (encoding, bits); all big-endian.
KINDS = {
    100: [("unsigned", 16)] * 6 + [("unsigned", 32), ("twos_complement", 16)],
    200: [("unsigned", 16)] * 8 + [("ieee754_f32", 32), ("unsigned", 32), ("twos_complement", 16)],
    300: [("unsigned", 16)] * 10 + [("ieee754_f32", 32)] * 2 + [("unsigned", 32), ("unsigned", 8)],
}
LENGTH = entry("length", "unsigned", 16, offset_bits=32)
KEY = entry("apid", "unsigned", 11, offset_bits=5)
NUMPY = {("unsigned", 8): "u1", ("unsigned", 16): "u2", ("unsigned", 32): "u4", ("twos_complement", 16): "i2",
         ("ieee754_f32", 32): "f4"}
CCSDSPY = {"unsigned": "uint", "twos_complement": "int", "ieee754_f32": "float"}


def recipe(apid):
    fields, offset = [], 48
    for index, (encoding, bits) in enumerate(KINDS[apid]):
        fields.append(entry(f"f{index}", encoding, bits, offset_bits=offset))
        offset += bits
    return fields


def body_size(apid):
    return sum(bits for _, bits in KINDS[apid]) // 8


def stream(count, seed=5):
    """count packets of the three kinds in a random order, with random field bytes."""
    rng = numpy.random.default_rng(seed)
    apids = rng.choice(list(KINDS), count)
    sizes = numpy.array([6 + body_size(a) for a in KINDS])[numpy.searchsorted(list(KINDS), apids)]
    starts = numpy.concatenate([[0], numpy.cumsum(sizes)[:-1]])
    data = numpy.frombuffer(rng.bytes(int(sizes.sum())), numpy.uint8).copy()
    header = numpy.zeros((count, 6), numpy.uint8)
    header[:, 0] = (0x08 | (apids >> 8)).astype(numpy.uint8)
    header[:, 1] = apids & 0xFF
    header[:, 2] = 0xC0
    header[:, 4] = (sizes - 7) >> 8
    header[:, 5] = (sizes - 7) & 0xFF
    for column in range(6):
        data[starts + column] = header[:, column]
    return data.tobytes()


def by_frames(data, recipes):
    frames = telbit_columns.frame(data, LENGTH, 7, key=KEY)
    return telbit_columns.unpack_frames(data, frames, recipes)


def by_struct_loop(data, recipes):
    starts = {apid: [] for apid in recipes}
    at, size, unpack = 0, len(data), struct.unpack_from
    while at < size:
        word, length = unpack(">H2xH", data, at)
        starts[word & 0x7FF].append(at)
        at += length + 7
    return {apid: telbit_columns.unpack_columns(data, recipes[apid], starts=starts[apid]) for apid in recipes}


def by_ccsdspy(data, ccsdspy):
    split = ccsdspy.utils.split_by_apid(io.BytesIO(data))
    result = {}
    for apid, fields in KINDS.items():
        definition = ccsdspy.FixedLength([ccsdspy.PacketField(name=f"f{i}", data_type=CCSDSPY[encoding], bit_length=bits)
                                          for i, (encoding, bits) in enumerate(fields)])
        result[apid] = definition.load(split[apid], include_primary_header=False)
    return result


def back_to_back(data, frames, recipes):
    """Each kind's packets copied out into an archive of their own, for unpack_columns with packet_length."""
    archives = {}
    keys = numpy.asarray(frames.keys)
    for apid in recipes:
        picked = numpy.flatnonzero(keys == apid)
        archives[apid] = b"".join(data[s:s + n] for s, n in zip(numpy.asarray(frames.starts)[picked],
                                                                numpy.asarray(frames.lengths)[picked]))
    return archives


def same(a, b):
    a, b = numpy.asarray(a), numpy.asarray(b)
    return numpy.array_equal(a, b, equal_nan=a.dtype.kind == "f")


def timed(calls, rounds):
    times = {name: [] for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(spent) for name, spent in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--packets", type=int, default=2_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    try:
        import ccsdspy
    except ImportError:
        ccsdspy = None
    data = stream(args.packets)
    recipes = {apid: recipe(apid) for apid in KINDS}
    frames = telbit_columns.frame(data, LENGTH, 7, key=KEY)
    fields = sum(len(recipes[key]) for key in frames.keys.tolist())
    ours = by_frames(data, recipes)
    theirs = by_struct_loop(data, recipes)
    for apid in KINDS:
        for name in ours[apid]:
            assert same(ours[apid][name], theirs[apid][name])
    if ccsdspy is not None:
        loaded = by_ccsdspy(data, ccsdspy)
        for apid in KINDS:
            for name in ours[apid]:
                assert same(ours[apid][name], loaded[apid][name].astype(numpy.asarray(ours[apid][name]).dtype))
    archives = back_to_back(data, frames, recipes)
    calls = {
        "frame": lambda: telbit_columns.frame(data, LENGTH, 7, key=KEY),
        "frame + unpack_frames": lambda: by_frames(data, recipes),
        "unpack_frames": lambda: telbit_columns.unpack_frames(data, frames, recipes),
        "struct loop + unpack_columns(starts=)": lambda: by_struct_loop(data, recipes),
        "unpack_columns, back to back": lambda: [telbit_columns.unpack_columns(archives[a], recipes[a], 6 + body_size(a))
                                                 for a in KINDS],
    }
    rounds = args.rounds
    times = timed(calls, rounds)
    if ccsdspy is not None:
        times["ccsdspy split_by_apid + FixedLength.load"] = timed({"c": lambda: by_ccsdspy(data, ccsdspy)},
                                                                  max(1, rounds // 2))["c"]
    print(f"{args.packets} packets of 3 kinds, {fields} fields, {len(data) / 2**20:.0f} MiB; Python "
          f"{sys.version.split()[0]}, {os.cpu_count()} cores; medians of {rounds} alternating rounds")
    ours = times["frame + unpack_frames"]
    for name, spent in times.items():
        print(f"  {name:<42} {spent * 1e3:9.1f} ms  {spent / ours:6.2f} x frame + unpack_frames")
    print(f"  frame: {times['frame'] / args.packets * 1e9:.2f} ns a packet")
    print(f"  unpack_frames {times['unpack_frames'] / fields * 1e9:.2f} ns a field, unpack_columns back to back "
          f"{times['unpack_columns, back to back'] / fields * 1e9:.2f}: "
          f"{times['unpack_frames'] / times['unpack_columns, back to back']:.2f}")
    if ccsdspy is None:
        print("  (ccsdspy is not installed: pip install ccsdspy to set it beside)")


if __name__ == "__main__":
    main()
