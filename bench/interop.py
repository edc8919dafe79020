"""Columns handed to pyarrow, polars, pandas and DuckDB, and the text column's speed; never run as a test.

    pip install pyarrow polars pandas duckdb   # the consumers (missing ones are skipped)
    python bench/interop.py [--rows 2000000] [--rounds 15]

A result of --rows rows (a uint16, a uint64, a float32 and an 8-character ASCII text column)
is handed to each consumer the way the README says, and the way 0.2.0's columns had to be
(NumPy views of the numbers, the texts as a list of str), the two timed alternately (medians).
Each row says whether the consumer's numbers share the columns' memory and what types it
gives. Then the text column alone: its decode per value beside 0.2.0's list of str, and two
threads on the two halves of the archive beside one thread on the whole.
"""

import argparse
import concurrent.futures
import importlib.util
import os
import statistics
import sys
import time

import numpy

import telbit_columns


def entry(name, encoding, bits):
    return {"name": name, "encoding": encoding, "bits": bits, "byte_order": "big", "reverse_bits": False}


RECIPE = [entry("count", "unsigned", 16), entry("big", "unsigned", 64), entry("volts", "ieee754_f32", 32),
          entry("tag", "us_ascii", 64)]
PACKET = 2 + 8 + 4 + 8


def archive(rows):
    data = numpy.random.default_rng(1).integers(65, 91, rows * PACKET, dtype=numpy.uint8)
    return data.tobytes()


def paired(calls, rounds):
    """Medians of the calls timed one after another in each round, so drift hits all of them."""
    times = [[] for _ in calls]
    for _ in range(rounds):
        for call, spent in zip(calls, times):
            start = time.perf_counter()
            call()
            spent.append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def old_form(columns):
    """What 0.2.0 users handed over: the numbers as NumPy views, the texts as a list of str."""
    return {name: c.tolist() if isinstance(c, telbit_columns.TextColumn) else numpy.asarray(c)
            for name, c in columns.items()}


def consumers():
    found = {}
    if importlib.util.find_spec("pyarrow"):
        import pyarrow

        found["pyarrow.table"] = (pyarrow.table, lambda t, n: t.column(n).chunk(0).buffers()[1].address,
                                  lambda t: [str(x) for x in t.schema.types])
    if importlib.util.find_spec("polars"):
        import polars

        found["polars.DataFrame"] = (polars.DataFrame, lambda f, n: f[n].to_numpy().ctypes.data,
                                     lambda f: [str(x) for x in f.dtypes])
    if importlib.util.find_spec("pandas"):
        import pandas

        found["pandas.DataFrame(copy=False)"] = (lambda c: pandas.DataFrame(c, copy=False),
                                                 lambda f, n: f[n].to_numpy().ctypes.data,
                                                 lambda f: [str(x) for x in f.dtypes])
        if "pyarrow.table" in found:
            import pyarrow

            found["pyarrow.table(...).to_pandas(ArrowDtype)"] = (
                lambda c: pyarrow.table(c).to_pandas(types_mapper=pandas.ArrowDtype),
                lambda f, n: f[n].array._pa_array.chunk(0).buffers()[1].address, lambda f: [str(x) for x in f.dtypes])
    if importlib.util.find_spec("duckdb") and "pyarrow.table" in found:
        import duckdb
        import pyarrow

        def through_arrow(columns):
            arrow_table = pyarrow.table(columns)  # noqa: F841 (found by its name)
            with duckdb.connect() as connection:
                # A scan of every column, which DuckDB reads from the Arrow table in place.
                relation = connection.sql("SELECT max(COLUMNS(*)) FROM arrow_table")
                relation.fetchall()
                return [str(t) for t in connection.sql("SELECT * FROM arrow_table").types]

        found["duckdb max(COLUMNS(*)) of pyarrow.table"] = (through_arrow, None, lambda types: types)
    return found


def hand_over(rows, rounds):
    columns = telbit_columns.unpack_columns(archive(rows), RECIPE, PACKET)
    numbers = telbit_columns.Columns((n, c) for n, c in columns.items() if isinstance(c, telbit_columns.Column))
    print(f"{rows} rows; Python {sys.version.split()[0]}, {os.cpu_count()} cores; medians of {rounds} alternating rounds")
    print(f"  {'consumer':<42} {'columns':<12} {'after ms':>9} {'before ms':>10}  copies numbers  types after")
    for name, (consume, address_of, types_of) in consumers().items():
        for label, result in (("numbers", numbers), ("with text", columns)):
            before_form = old_form(result)
            try:
                after, before = paired([lambda: consume(result), lambda: consume(before_form)], rounds)
            except Exception as error:  # a consumer that refuses the old form
                after, before = paired([lambda: consume(result)], rounds)[0], float("nan")
                print(f"    ({name} refuses 0.2.0's form: {type(error).__name__})")
            made = consume(result)
            copies = "n/a" if address_of is None else \
                "no" if address_of(made, "big") == numpy.asarray(result["big"]).ctypes.data else "yes"
            print(f"  {name:<42} {label:<12} {after * 1e3:>9.3f} {before * 1e3:>10.3f}  {copies:<15} "
                  f"{', '.join(types_of(made))}")


def texts(rows, rounds):
    data = archive(rows)
    recipe = [entry("tag", "us_ascii", 64)]
    length = 8
    data = data[:rows * length]
    column, = paired([lambda: telbit_columns.unpack_columns(data, recipe, length)], rounds)
    as_list, = paired([lambda: telbit_columns.unpack_columns(data, recipe, length)["tag"].tolist()], rounds)
    print(f"text column of 8-character values: {column / rows * 1e9:.2f} ns a value "
          f"(0.2.0's list of str: decode and list {as_list / rows * 1e9:.1f} ns a value)")
    pool = concurrent.futures.ThreadPoolExecutor(2)
    half = rows // 2 * length
    parts = [memoryview(data)[:half], memoryview(data)[half:]]
    for label, wanted in (("text", recipe), ("numbers and text", RECIPE)):
        size = length if wanted is recipe else PACKET
        whole = data if wanted is recipe else archive(rows)
        half = rows // 2 * size
        parts = [memoryview(whole)[:half], memoryview(whole)[half:]]
        one, two = paired([lambda: telbit_columns.unpack_columns(whole, wanted, size),
                           lambda: [f.result() for f in [pool.submit(telbit_columns.unpack_columns, p, wanted, size)
                                                         for p in parts]]], rounds)
        print(f"two threads on halves ({label}): {two * 1e3:.2f} ms against one thread {one * 1e3:.2f} ms: "
              f"{two / one:.2f} of one")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    print(f"load average before: {os.getloadavg()[0]:.2f}")
    hand_over(args.rows, args.rounds)
    texts(args.rows, args.rounds)
    print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
