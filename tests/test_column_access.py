"""Columns as sequences and as Arrow exports, without any Arrow library: slicing held to list
slicing, text columns as lists of str, typed access, and capsules that keep their memory alive
and let go of it anywhere."""

import gc
import os
import pickle
import resource
import sys

import numpy
import pytest
from hypothesis import given, settings, strategies as st

import telbit
import telbit_columns
from arrow_reader import ARRAY, SCHEMA, ArrowArray, ArrowSchema, moved, read_array, read_stream, release, struct_in, values
from helpers import field

RECIPE = [field("count", "unsigned", 16), field("big", "unsigned", 64), field("volts", "ieee754_f32", 32),
          field("name", "utf8", 48), field("none", "latin1", 0)]
# A text shorter than its field's 6 bytes reads back with NULs after it, which are kept.
TEXTS = [t + "\x00" * (6 - len(t.encode())) for t in ["", "a", "é", "☃x", "abcdef", "ÿ"]]
PACKETS = [telbit.pack_parameters(RECIPE, {"count": i, "big": 2**64 - 1 - i, "volts": i / 2, "name": t, "none": ""})
           for i, t in enumerate(TEXTS)]
LENGTH = len(PACKETS[0])
COLUMNS = telbit_columns.unpack_columns(b"".join(PACKETS), RECIPE, LENGTH)
SLICES = st.builds(slice, st.none() | st.integers(-9, 9), st.none() | st.integers(-9, 9),
                   st.none() | st.integers(-4, 4).filter(bool))


@settings(max_examples=200, deadline=None)
@given(name=st.sampled_from(list(COLUMNS)), first=SLICES, second=SLICES)
def test_slices_and_slices_of_slices_are_list_slicing(name, first, second):
    column, items = COLUMNS[name], COLUMNS[name].tolist()
    sliced = column[first][second]
    assert type(sliced) is type(column) and sliced.tolist() == items[first][second]
    assert read_array(sliced)[1] == items[first][second]  # offsets of a view need not start at 0
    for i in range(-len(sliced), len(sliced)):
        assert sliced[i] == items[first][second][i]


@pytest.mark.parametrize("name", ["count", "name"])
def test_a_step_of_one_is_a_view_and_other_steps_copy(name):
    column = COLUMNS[name]
    if name == "count":
        base = numpy.asarray(column)
        assert numpy.shares_memory(numpy.asarray(column[1:4]), base)
        assert not numpy.shares_memory(numpy.asarray(column[::2]), base)
    view, copy = column[1:4], column[::-1]
    del column
    gc.collect()
    assert view.tolist() == COLUMNS[name].tolist()[1:4] and copy.tolist() == COLUMNS[name].tolist()[::-1]


def test_text_columns_read_as_lists_of_str():
    texts = COLUMNS["name"]
    assert len(texts) == 6 and list(texts) == TEXTS and texts[-1] == "ÿ\x00\x00\x00\x00"
    assert texts == TEXTS and TEXTS == texts and texts == texts[:] and texts != TEXTS[:-1]
    assert texts != TEXTS[:-1] + ["y"] and texts != tuple(TEXTS) and texts != texts[1:]
    assert "☃x\x00\x00" in texts and COLUMNS.texts("none") == [""] * 6
    for bad in (6, -7, 2**70):
        with pytest.raises(IndexError):
            texts[bad]
    with pytest.raises(TypeError):
        hash(texts)
    with pytest.raises(TypeError):
        type(texts)()


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_text_columns_and_results_pickle_as_their_lists_and_dicts(protocol):
    assert pickle.loads(pickle.dumps(COLUMNS["name"], protocol)) == TEXTS
    loaded = pickle.loads(pickle.dumps(COLUMNS, protocol))
    assert type(loaded) is telbit_columns.Columns and loaded["name"] == TEXTS
    assert loaded["big"].tolist() == COLUMNS["big"].tolist()


def test_typed_access_names_the_column_of_the_other_kind():
    assert COLUMNS.numbers("count") is COLUMNS["count"] and COLUMNS.texts("name") is COLUMNS["name"]
    with pytest.raises(TypeError, match=r"^column 'name' holds texts, not numbers: use texts\('name'\)$"):
        COLUMNS.numbers("name")
    with pytest.raises(TypeError, match=r"^column 'count' holds numbers, not texts: use numbers\('count'\)$"):
        COLUMNS.texts("count")
    with pytest.raises(KeyError):
        COLUMNS.numbers("missing")
    with pytest.raises(TypeError, match="^column 'x' is a 'list', not a Column$"):
        telbit_columns.Columns(x=[1]).numbers("x")


def test_a_stream_holds_the_dict_order_and_refuses_what_is_not_a_batch():
    stream = read_stream(COLUMNS)
    assert list(stream) == list(COLUMNS) and stream["big"] == ("L", COLUMNS["big"].tolist())
    assert read_stream(telbit_columns.Columns()) == {}
    for columns, error, message in [
        (telbit_columns.Columns(a=COLUMNS["count"], b=[1]), TypeError, "column 'b' is a 'list', not a Column or a TextColumn"),
        (telbit_columns.Columns(a=COLUMNS["count"], b=COLUMNS["name"][1:]), ValueError,
         "column 'b' has 5 items, column 'a' 6: a record batch needs columns of one length"),
        (telbit_columns.Columns({1: COLUMNS["count"]}), TypeError, "column names must be str, not 'int'"),
    ]:
        with pytest.raises(error, match=f"^{message}$"):
            columns.__arrow_c_stream__()


def test_a_requested_schema_is_honoured_only_when_it_is_the_columns_own():
    own = COLUMNS["count"].__arrow_c_schema__()
    assert read_array(COLUMNS["count"]) == ("S", list(range(6)))
    assert len(COLUMNS["count"].__arrow_c_array__(own)) == 2
    with pytest.raises(TypeError, match=r"^the column is Arrow uint16 \(format 'S'\); it cannot be exported as "
                                        r"utf8 \(format 'u'\) without a copy$"):
        COLUMNS["count"].__arrow_c_array__(COLUMNS["name"].__arrow_c_schema__())
    with pytest.raises(TypeError, match="^requested_schema must be None or an 'arrow_schema' capsule, not 'int'$"):
        COLUMNS["name"].__arrow_c_array__(1)
    with pytest.raises(TypeError, match="^the result is Arrow struct"):
        COLUMNS.__arrow_c_stream__(own)


def test_an_exported_array_outlives_its_column_and_its_result():
    columns = telbit_columns.unpack_columns(b"".join(PACKETS), RECIPE, LENGTH)
    exports = {}
    for name in ("big", "name"):
        schema_capsule, array_capsule = columns[name][1:].__arrow_c_array__()
        exports[name] = (moved(struct_in(schema_capsule, SCHEMA, ArrowSchema)),
                         moved(struct_in(array_capsule, ARRAY, ArrowArray)))
    del columns, schema_capsule, array_capsule
    gc.collect()
    telbit_columns.unpack_columns(bytes(LENGTH * 6), RECIPE, LENGTH)  # memory freed would be reused here
    assert values(*exports["big"]) == [2**64 - 1 - i for i in range(1, 6)]
    assert values(*exports["name"]) == TEXTS[1:]
    for schema, array in exports.values():
        release(schema)
        release(array)


def test_a_million_exports_released_hold_no_memory():
    column = telbit_columns.unpack_columns(bytes(8 * 100_000), [field("x", "unsigned", 64)], 8)["x"]
    texts = COLUMNS["name"]

    def export(rounds):
        for _ in range(rounds):
            column.__arrow_c_array__()
            texts.__arrow_c_array__()

    export(1000)
    gc.collect()
    blocks, resident = sys.getallocatedblocks(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    export(1_000_000)
    gc.collect()
    assert sys.getallocatedblocks() - blocks < 100
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        return  # AddressSanitizer keeps freed memory in quarantine: the resident set grows regardless
    # A leaked hold would keep nothing new, but a leaked export struct would: 2 x 10^6 of them are
    # at least 200 MB.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - resident < 20_000
