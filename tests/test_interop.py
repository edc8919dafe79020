"""The columns read by the real consumers (pyarrow, polars, pandas, DuckDB): the same values and
types, unsigned and text included, and the numbers not copied."""

import importlib.util
import math
import pathlib
import re

import numpy
import pytest

import telbit
import telbit_columns
from helpers import field


def needs(module):
    return pytest.mark.skipif(importlib.util.find_spec(module) is None,
                              reason=f"needs {module} (the interop extra; it may have no wheel for this interpreter)")


NUMBERS = {"u8": ("unsigned", 8, [0, 255]), "u16": ("unsigned", 16, [1, 65535]), "u32": ("unsigned", 32, [2, 2**32 - 1]),
           "u64": ("unsigned", 64, [2**63, 2**64 - 1]), "i8": ("twos_complement", 8, [-128, 127]),
           "i16": ("twos_complement", 16, [-1, 2**15 - 1]), "i32": ("twos_complement", 32, [-2**31, 5]),
           "i64": ("twos_complement", 64, [-2**63, 2**63 - 1]), "f32": ("ieee754_f32", 32, [math.nan, -0.5]),
           "f64": ("ieee754_f64", 64, [math.inf, math.nan])}
TEXTS = {"utf8": ("utf8", 48, ["Größ", "☃☃"]), "latin1": ("latin1", 16, ["ÿé", "ab"]), "empty": ("us_ascii", 0, ["", ""])}
RECIPE = [field(name, encoding, bits) for name, (encoding, bits, _) in {**NUMBERS, **TEXTS}.items()]
VALUES = {name: values for name, (_, _, values) in {**NUMBERS, **TEXTS}.items()}
ARCHIVE = b"".join(telbit.pack_parameters(RECIPE, {n: v[i] for n, v in VALUES.items()}) for i in range(2))
LENGTH = len(ARCHIVE) // 2


def results():
    """The archive's columns, and the same with no packets: every type, empty."""
    return [telbit_columns.unpack_columns(ARCHIVE, RECIPE, LENGTH), telbit_columns.unpack_columns(b"", RECIPE, LENGTH)]


def expected(columns, name):
    return VALUES[name] if len(columns[name]) else []


def same(a, b):
    return len(a) == len(b) and all(x == y or (x != x and y != y) for x, y in zip(a, b))


def address(column):
    return numpy.asarray(column).ctypes.data


ARROW_TYPES = {"B": "uint8", "H": "uint16", "I": "uint32", "Q": "uint64", "b": "int8", "h": "int16", "i": "int32",
               "q": "int64", "f": "float", "d": "double"}


def type_of(column, types, text):
    return text if isinstance(column, telbit_columns.TextColumn) else types[column.typecode]


@needs("pyarrow")
@pytest.mark.parametrize("columns", results(), ids=["packets", "empty"])
def test_pyarrow_takes_columns_and_results_as_they_are(columns):
    import pyarrow

    tables = [pyarrow.table(columns), pyarrow.RecordBatchReader.from_stream(columns).read_all()]
    for name, column in columns.items():
        arrays = [pyarrow.array(column)] + [table.column(name).chunk(0) for table in tables]
        for array in arrays:
            assert str(array.type) == type_of(column, ARROW_TYPES, "string")
            assert same(array.to_pylist(), expected(columns, name))
            if not isinstance(column, telbit_columns.TextColumn) and len(column):
                assert array.buffers()[1].address == address(column)  # the column's own memory
    assert tables[0].column_names == tables[1].column_names == list(columns)


@needs("polars")
@pytest.mark.parametrize("columns", results(), ids=["packets", "empty"])
def test_polars_takes_columns_and_results_as_they_are(columns):
    import polars

    types = {"B": polars.UInt8, "H": polars.UInt16, "I": polars.UInt32, "Q": polars.UInt64, "b": polars.Int8,
             "h": polars.Int16, "i": polars.Int32, "q": polars.Int64, "f": polars.Float32, "d": polars.Float64}
    frame = polars.DataFrame(columns)
    assert frame.columns == list(columns)
    for name, column in columns.items():
        for series in (polars.Series(name, column), frame[name]):
            assert series.dtype == type_of(column, types, polars.String)
            assert same(series.to_list(), expected(columns, name))
            if not isinstance(column, telbit_columns.TextColumn) and len(column):
                assert numpy.shares_memory(series.to_numpy(), numpy.asarray(column))
        assert same(polars.Series(column[1:]).to_list(), expected(columns, name)[1:])  # offsets not from 0


@needs("pandas")
@pytest.mark.parametrize("columns", results(), ids=["packets", "empty"])
def test_pandas_takes_the_numbers_as_views(columns):
    import pandas

    frame = pandas.DataFrame(columns, copy=False)
    assert list(frame.columns) == list(columns)
    for name, column in columns.items():
        if isinstance(column, telbit_columns.TextColumn):
            assert frame[name].tolist() == expected(columns, name)
            continue
        assert frame[name].dtype == numpy.dtype(column.typecode)
        assert same(frame[name].tolist(), expected(columns, name))
        if len(column):
            assert numpy.shares_memory(frame[name].to_numpy(), numpy.asarray(column))


@needs("pandas")
@needs("pyarrow")
def test_pandas_takes_everything_through_arrow_without_a_copy():
    import pandas
    import pyarrow

    columns = results()[0]
    frame = pyarrow.table(columns).to_pandas(types_mapper=pandas.ArrowDtype)
    for name, column in columns.items():
        assert str(frame[name].dtype) == type_of(column, ARROW_TYPES, "string") + "[pyarrow]"
        assert same(frame[name].tolist(), expected(columns, name))
        if not isinstance(column, telbit_columns.TextColumn):
            assert frame[name].array._pa_array.chunk(0).buffers()[1].address == address(column)


@needs("duckdb")
@needs("pyarrow")
@pytest.mark.parametrize("columns", results(), ids=["packets", "empty"])
def test_duckdb_reads_the_result_through_pyarrow(columns):
    import duckdb
    import pyarrow

    types = {"B": "UTINYINT", "H": "USMALLINT", "I": "UINTEGER", "Q": "UBIGINT", "b": "TINYINT", "h": "SMALLINT",
             "i": "INTEGER", "q": "BIGINT", "f": "FLOAT", "d": "DOUBLE"}
    archive = pyarrow.table(columns)  # noqa: F841 (DuckDB finds it by its name)
    relation = duckdb.sql("SELECT * FROM archive")
    assert relation.columns == list(columns)
    assert [str(t) for t in relation.types] == [type_of(c, types, "VARCHAR") for c in columns.values()]
    rows = relation.fetchall()
    for index, name in enumerate(columns):
        assert same([row[index] for row in rows], expected(columns, name))


@needs("pyarrow")
def test_an_arrow_array_outlives_its_column():
    import gc

    import pyarrow

    columns = results()[0]
    arrays = {name: pyarrow.array(column) for name, column in columns.items()}
    del columns
    gc.collect()
    results()  # memory let go of would be taken again here
    for name, array in arrays.items():
        assert same(array.to_pylist(), VALUES[name])


@needs("pyarrow")
def test_texts_past_two_gibibytes_take_64_bit_offsets():
    import pyarrow

    # Three packets of one Latin-1 field, every byte two in UTF-8: 2^31 + 4 bytes of text from 1 GiB.
    size = 2**31 // 6 + 1
    data = bytearray(b"\xff") * (3 * size)
    data[-1] = ord("z")
    texts = telbit_columns.unpack_columns(data, [field("t", "latin1", 8 * size)], size)["t"]
    del data
    array = pyarrow.array(texts)
    assert array.type == pyarrow.large_string() and len(texts) == 3
    offsets = numpy.frombuffer(array.buffers()[1], numpy.int64)
    assert offsets.tolist() == [0, 2 * size, 4 * size, 6 * size - 1]
    assert numpy.frombuffer(array.buffers()[2], numpy.uint8)[-5:].tobytes() == "ÿÿz".encode()


@needs("pyarrow")
@needs("polars")
@needs("pandas")
@needs("duckdb")
def test_the_readme_consumer_snippet_runs():
    readme = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text()
    namespace = {}
    # The consumers' snippet follows the module's own, whose names it uses.
    for block in re.findall(r"```python\n(.*?)```", readme, re.S) + re.findall(r"```py\n(.*?)```", readme, re.S):
        exec(compile(block, "README.md", "exec"), namespace)
    assert namespace["rows"] == [(1, "T1"), (2, "T2")]
    assert [str(t) for t in namespace["arrow_table"].schema.types] == ["uint16", "int16", "string"]
