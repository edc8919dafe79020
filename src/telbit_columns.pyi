"""Type information for telbit_columns: whole archives of packets into columns, through telbit's recipes."""

from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any, Literal, SupportsIndex, final, overload

from typing_extensions import Buffer

from telbit import RecipeEntry

@final
class Column:
    """A column of numbers: a sequence, a buffer of its type code's format, and an Arrow array.

    The type code is the narrowest of 'B', 'H', 'I', 'Q' (unsigned), 'b', 'h', 'i', 'q'
    (signed), 'f' and 'd' that holds every value its field can decode to; with wide=True,
    'Q', 'q' or 'd'. column[a:b] is a view that shares the column's memory; a step other
    than 1 gives a copy.
    """

    @property
    def typecode(self) -> str: ...
    @property
    def itemsize(self) -> int: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: SupportsIndex, /) -> int | float: ...
    @overload
    def __getitem__(self, index: slice, /) -> Column: ...
    def __iter__(self) -> Iterator[int | float]: ...
    def tolist(self) -> list[int] | list[float]: ...
    def __array__(self, dtype: Any = None, copy: bool | None = None) -> Any: ...
    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...

@final
class TextColumn:
    """A column of texts: a read-only sequence of str, kept as UTF-8 in the Arrow string layout.

    It equals a list of the same strs and pickles as one. column[a:b] is a view that shares
    the column's memory; a step other than 1 gives a copy.
    """

    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: SupportsIndex, /) -> str: ...
    @overload
    def __getitem__(self, index: slice, /) -> TextColumn: ...
    def __iter__(self) -> Iterator[str]: ...
    def tolist(self) -> list[str]: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]
    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...

@final
class Columns(dict[str, Column | TextColumn]):
    """The columns of unpack_columns by name: a dict that Arrow readers take whole.

    numbers(name) and texts(name) give a column of the kind named, and refuse the other kind
    with a TypeError.
    """

    def numbers(self, name: str, /) -> Column: ...
    def texts(self, name: str, /) -> TextColumn: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

def unpack_columns(
    data: Buffer,
    recipe: Sequence[RecipeEntry],
    packet_length: SupportsIndex | None = None,
    offset_bits: SupportsIndex = 0,
    *,
    starts: Sequence[SupportsIndex] | Buffer | None = None,
    lengths: Sequence[SupportsIndex] | Buffer | None = None,
    wide: bool = False,
) -> Columns:
    """Decode every packet of `data` with the recipe, into one column per name.

    Packets are `packet_length` bytes back to back, or start at `starts`: each then runs to the
    next start, or, with `lengths`, is exactly its own length (one kind's starts out of a mixed
    stream need their lengths, or a field past a packet's end reads the next packet's bytes).

    Errors have unpack_parameters' wrapped form (no cause attached), with a second note naming
    the first failing packet.
    """


@final
class Frames:
    """The packets frame() found in a stream: where each starts, its size and its key.

    Its columns are read-only: unpack_frames relies on them as framing left them.
    """

    @property
    def starts(self) -> Column: ...
    @property
    def lengths(self) -> Column: ...
    @property
    def keys(self) -> Column | None: ...
    @property
    def stop(self) -> int: ...
    @property
    def error(self) -> str | None: ...
    @property
    def skipped(self) -> list[tuple[int, int]]: ...
    def __len__(self) -> int: ...

def frame(
    data: Buffer,
    length: RecipeEntry,
    length_adjust: SupportsIndex = 0,
    *,
    key: RecipeEntry | None = None,
    start: SupportsIndex = 0,
    on_error: Literal["raise", "stop", "resync"] = "raise",
    known_keys: Iterable[SupportsIndex] | None = None,
) -> Frames:
    """Find the packets of a stream one after another: each one's size is its length field's
    value plus `length_adjust`, and its key (when given) is decoded too.

    A fault (a header that does not fit, a length shorter than the header or past the end of
    the data, a key not in `known_keys`, a field that cannot be decoded) raises a ValueError, or
    ends framing ("stop"), or is passed over to the next plausible packet ("resync").
    """

def unpack_frames(
    data: Buffer,
    frames: Frames,
    recipes: Mapping[Any, Sequence[RecipeEntry]],
    offset_bits: SupportsIndex = 0,
    *,
    unknown: Literal["skip", "raise"] = "skip",
) -> dict[Any, dict[str, Column | list[str]]]:
    """Decode every framed packet with the recipe of its key, in one pass over the stream: for
    each key of `recipes`, what unpack_columns gives over that key's packets.
    """
