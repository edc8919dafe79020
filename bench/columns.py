"""Whole archives into columns: telbit_columns beside a loop of unpack_parameters, never run as a test.

    python bench/columns.py [--packets 200000] [--rounds 5] [--memory]

For each workload (workloads.py) an archive of --packets packets is built with pack_parameters.
It is decoded by unpack_columns and by a loop of unpack_parameters that appends each value to
its column's list (the fast way to use the per-packet walk), checked equal, then timed, best of
--rounds. Then:
- threads: two threads each decode one half of an archive of 10,000 packets of 200 16-bit fields,
  beside one thread on the whole, the two alternating (ratio of the medians);
- small archives: a call on 1, 10 and 100 packets beside the unpack_parameters calls it replaces;
- --memory: a 1 GiB archive of 64-byte packets of 25 mixed fields (mostly 16-bit), its time,
  the resident set before and after, and what the columns hold, in both layouts.
"""

import argparse
import concurrent.futures
import os
import resource
import statistics
import sys
import threading
import time
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import telbit  # noqa: E402
import telbit_columns  # noqa: E402
from workloads import all_workloads, entry  # noqa: E402


def best_of(rounds, call):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def loop_of_walks(data, length, recipe):
    columns = {e["name"]: [] for e in recipe}
    appends = [(e["name"], columns[e["name"]].append) for e in recipe]
    for index in range(len(data) // length):
        values = telbit.unpack_parameters(data, 8 * length * index, recipe)
        for name, append in appends:
            append(values[name])
    return columns


# Two threads that live for the whole run: starting a thread costs about as much as decoding a
# few thousand fields, which is not what is measured.
POOL = concurrent.futures.ThreadPoolExecutor(2)


def in_two_threads(data, length, recipe):
    half = len(data) // length // 2 * length
    parts = [memoryview(data)[:half], memoryview(data)[half:]]
    for future in [POOL.submit(telbit_columns.unpack_columns, part, recipe, length) for part in parts]:
        future.result()


def speed(packets, rounds):
    print(f"{packets} packets per archive, best of {rounds}; Python {sys.version.split()[0]}, {os.cpu_count()} cores")
    print(f"  {'workload':<13} {'fields':>6} {'columns ns/field':>17} {'numeric only':>13} {'loop ns/field':>14} "
          f"{'loop/columns':>13} {'2 threads/1':>12}")
    for workload in all_workloads():
        length = len(workload.packet)
        data = workload.packet * packets
        recipe = workload.recipe
        columns = telbit_columns.unpack_columns(data, recipe, length)
        assert {k: list(v) for k, v in columns.items()} == loop_of_walks(data, length, recipe)
        fields = packets * len(recipe)
        # The same fields without the text ones, whose str objects cost what any str costs.
        numeric = [e for e in recipe if not e["encoding"].startswith("utf")]
        numbers = best_of(rounds, lambda: telbit_columns.unpack_columns(data, numeric, length))
        one = best_of(rounds, lambda: telbit_columns.unpack_columns(data, recipe, length))
        loop = best_of(max(1, rounds // 2), lambda: loop_of_walks(data, length, recipe))
        two = best_of(rounds, lambda: in_two_threads(data, length, recipe))
        print(f"  {workload.name:<13} {len(recipe):>6} {one / fields * 1e9:>17.2f} "
              f"{numbers / (packets * len(numeric)) * 1e9:>13.2f} {loop / fields * 1e9:>14.1f} {loop / one:>12.1f}x "
              f"{two / one:>12.2f}")


def paired(first, second, rounds):
    """Medians of the two calls timed alternately, so that drift on a shared machine hits both."""
    times = ([], [])
    for _ in range(rounds):
        for call, spent in zip((first, second), times):
            start = time.perf_counter()
            call()
            spent.append(time.perf_counter() - start)
    return statistics.median(times[0]), statistics.median(times[1])


def threads(rounds, calls=20, pinned=False):
    """Two threads, each decoding its half of the archive `calls` times, beside one thread decoding
    the whole as often: threads that live for the whole run, since starting one (or handing it a
    task) costs about as much as decoding a few hundred thousand fields, which is not what is
    measured. `pinned` keeps each thread on a core of its own (Linux): the scheduler otherwise
    often wakes a thread that waits for the interpreter lock on the core of the thread that let
    it go, which goes on decoding there."""
    recipe = [entry(f"w{i}", "unsigned", 16) for i in range(200)]
    data = os.urandom(400 * 10_000)
    halves = [memoryview(data)[:400 * 5_000], memoryview(data)[400 * 5_000:]]
    start, done = threading.Barrier(3), threading.Barrier(3)
    stopping = []

    def worker(core, part):
        if pinned:
            os.sched_setaffinity(0, {core})
        while True:
            start.wait()
            if stopping:
                return
            for _ in range(calls):
                telbit_columns.unpack_columns(part, recipe, 400)
            done.wait()

    workers = [threading.Thread(target=worker, args=(core, half)) for core, half in enumerate(halves)]
    for thread in workers:
        thread.start()

    def in_two():
        start.wait()
        done.wait()

    def in_one():
        for _ in range(calls):
            telbit_columns.unpack_columns(data, recipe, 400)  # let go of at once, as the threads do

    one, two = paired(in_one, in_two, max(rounds, 15))
    stopping.append(True)
    start.wait()
    for thread in workers:
        thread.join()
    print(f"threads{' (pinned to a core each)' if pinned else ''}: 200 u16 fields x 10,000 packets: one thread "
          f"{one / calls * 1e3:.3f} ms a call, two threads on halves {two / calls * 1e3:.3f} ms: {two / one:.2f} of one")


def small_archives(rounds):
    print("small archives: unpack_columns beside the unpack_parameters calls it replaces (us)")
    for workload in all_workloads():
        length = len(workload.packet)
        for count in (1, 10, 100):
            data = workload.packet * count
            walks = min(timeit.repeat(lambda: [telbit.unpack_parameters(data, 8 * length * i, workload.recipe)
                                               for i in range(count)], number=50, repeat=rounds)) / 50
            columns = min(timeit.repeat(lambda: telbit_columns.unpack_columns(data, workload.recipe, length),
                                        number=50, repeat=rounds)) / 50
            print(f"  {workload.name:<13} {count:>4} packets: walks {walks * 1e6:9.1f}  columns {columns * 1e6:8.1f}  "
                  f"{columns / walks:5.2f} of the walks")


# 25 fields in 64 bytes, mostly 16-bit: 17 u16, 3 u32, 2 f32, an f64, 2 u8.
MEMORY_RECIPE = ([entry(f"adc{i}", "unsigned", 16) for i in range(12)]
                 + [entry(f"temp{i}", "twos_complement", 16, "little") for i in range(5)]
                 + [entry(f"count{i}", "unsigned", 32) for i in range(3)]
                 + [entry(f"volts{i}", "ieee754_f32", 32) for i in range(2)]
                 + [entry("time", "ieee754_f64", 64)] + [entry(f"mode{i}", "unsigned", 8) for i in range(2)])


def memory():
    length = sum(e["bits"] for e in MEMORY_RECIPE) // 8
    count = (1 << 30) // length
    data = os.urandom(length * count)
    for wide in (False, True):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = time.perf_counter()
        columns = telbit_columns.unpack_columns(data, MEMORY_RECIPE, length, wide=wide)
        elapsed = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        sizes = sum(len(column) * column.itemsize for column in columns.values())
        del columns
        print(f"1 GiB archive, {count} packets of {len(MEMORY_RECIPE)} fields{' (wide)' if wide else ''}: "
              f"{elapsed:.2f} s, peak resident set {before / 1024:.0f} MiB before, {after / 1024:.0f} MiB after; "
              f"the columns hold {sizes / 2**20:.0f} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--packets", type=int, default=200_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--memory", action="store_true")
    args = parser.parse_args()
    speed(args.packets, args.rounds)
    threads(args.rounds)
    if hasattr(os, "sched_setaffinity") and os.cpu_count() >= 2:
        threads(args.rounds, pinned=True)
    small_archives(args.rounds)
    if args.memory:
        memory()


if __name__ == "__main__":
    main()
