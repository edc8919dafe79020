"""Type information for telbit_columns: whole archives of packets into columns, through telbit's recipes."""

from collections.abc import Iterator, Sequence
from typing import Any, SupportsIndex, final

from typing_extensions import Buffer

from telbit import RecipeEntry

@final
class Column:
    """A column of numbers: a sequence, and a buffer of its type code's format.

    The type code is the narrowest of 'B', 'H', 'I', 'Q' (unsigned), 'b', 'h', 'i', 'q'
    (signed), 'f' and 'd' that holds every value its field can decode to; with wide=True,
    'Q', 'q' or 'd'.
    """

    @property
    def typecode(self) -> str: ...
    @property
    def itemsize(self) -> int: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: SupportsIndex, /) -> int | float: ...
    def __iter__(self) -> Iterator[int | float]: ...
    def tolist(self) -> list[int] | list[float]: ...
    def __array__(self, dtype: Any = None, copy: bool | None = None) -> Any: ...

def unpack_columns(
    data: Buffer,
    recipe: Sequence[RecipeEntry],
    packet_length: SupportsIndex | None = None,
    offset_bits: SupportsIndex = 0,
    *,
    starts: Sequence[SupportsIndex] | Buffer | None = None,
    wide: bool = False,
) -> dict[str, Column | list[str]]:
    """Decode every packet of `data` with the recipe, into one column per name.

    Errors have unpack_parameters' wrapped form (no cause attached), with a second note naming
    the first failing packet.
    """

