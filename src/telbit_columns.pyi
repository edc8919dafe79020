"""Type information for telbit_columns: whole archives of packets into columns, through telbit's recipes."""

from collections.abc import Iterator, Sequence
from typing import Any, SupportsIndex, final, overload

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
    wide: bool = False,
) -> Columns:
    """Decode every packet of `data` with the recipe, into one column per name.

    Errors have unpack_parameters' wrapped form (no cause attached), with a second note naming
    the first failing packet.
    """

