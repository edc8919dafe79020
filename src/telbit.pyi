"""Type information for telbit: recipe-driven conversion between binary packets and parameter values."""

import builtins
from collections.abc import Sequence
from typing import Any, Literal, NoReturn, NotRequired, SupportsFloat, SupportsIndex, TypedDict

# Names for type checking only (the module has no such objects at run time): import them
# under `if typing.TYPE_CHECKING:`.

# The encoding names, as the README lists them. Unpacking accepts every one; packing refuses the
# float formats it does not convert. Other letter cases ("UNSIGNED") work at run time, and need a
# typing.cast for the type checker.
Encoding = Literal[
    "unsigned",
    "twos_complement",
    "ones_complement",
    "sign_magnitude",
    "packed_bcd",
    "packed_bcd_signed",
    "unpacked_bcd",
    "unpacked_bcd_signed",
    "ieee754_f16",
    "ieee754_f32",
    "ieee754_f64",
    "ieee754_f128",
    "ieee754_1985_f32",
    "ieee754_1985_f64",
    "ieee754_1985_f80",
    "mil_std_1750a_f32",
    "mil_std_1750a_f48",
    "dec_f32",
    "dec_f64",
    "ibm_f32",
    "ibm_f64",
    "ti_f32",
    "ti_f40",
    "utf8",
    "utf16",
    "utf16le",
    "utf16be",
    "utf32",
    "utf32le",
    "utf32be",
    "us_ascii",
    "latin1",
    "iso_8859_1",
    "windows_1252",
]

ByteOrder = Literal["big", "little"]

class RecipeEntry(TypedDict):
    """One field of a recipe; other keys are allowed at run time and ignored."""

    name: str  # the key of the result dict, or of the values dict when packing
    encoding: Encoding  # matched after lower-casing
    bits: int  # the field's width, 0 to 4294967295; it occupies ceil(bits / 8) bytes
    byte_order: ByteOrder
    reverse_bits: bool  # mirror the field's bits (numeric encodings only)
    offset_bits: NotRequired[int]  # the field's position; without it the field follows the previous one

Value = int | float | str  # what unpacking gives for a field

# Integer arguments take anything with __index__ (NumPy integers too); float arguments any number
# that float() converts.
_SupportsFloatOrIndex = SupportsFloat | SupportsIndex

def unpack_parameters(
    packet_bytes: builtins.bytes, offset_bits: SupportsIndex, recipe: Sequence[RecipeEntry]
) -> dict[str, Value]:
    """Walk the recipe over the packet from bit `offset_bits`; a dict of the values by name.

    Every error of the walk is a ValueError "{type}: {text}" (the inner error's class name and
    its str()), with no cause attached and a note naming the entry and the field's bytes.
    """

def pack_parameters(recipe: Sequence[RecipeEntry], values: dict[str, Any]) -> builtins.bytes:
    """Build the packet the recipe describes from the values, by name.

    Every error of the walk is a ValueError "{type}: {text}" (the inner error's class name and
    its str()), with no cause attached and a note naming the entry.
    """

def decode_ones_complement(value: SupportsIndex, bits: SupportsIndex) -> int: ...
def decode_twos_complement(value: SupportsIndex, bits: SupportsIndex) -> int: ...
def decode_sign_magnitude(value: SupportsIndex, bits: SupportsIndex) -> int: ...
def decode_unpacked_bcd(value: SupportsIndex, bits: SupportsIndex, signed: bool = False) -> int: ...
def decode_packed_bcd(value: SupportsIndex, bits: SupportsIndex, signed: bool = False) -> int: ...
def decode_ieee754_f16(value: SupportsIndex) -> float: ...
def decode_ieee754_f32(value: SupportsIndex) -> float: ...
def decode_ieee754_f64(value: SupportsIndex) -> float: ...
def decode_ieee754_f128(value: SupportsIndex) -> float: ...
def decode_ieee754_1985_f32(_value: SupportsIndex) -> NoReturn: ...
def decode_ieee754_1985_f64(_value: SupportsIndex) -> NoReturn: ...
def decode_ieee754_1985_f80(_value: SupportsIndex) -> NoReturn: ...
def decode_mil_std_1750a_f32(_value: SupportsIndex) -> NoReturn: ...
def decode_mil_std_1750a_f48(_value: SupportsIndex) -> NoReturn: ...
def decode_dec_f32(_value: SupportsIndex) -> NoReturn: ...
def decode_dec_f64(_value: SupportsIndex) -> NoReturn: ...
def decode_ibm_f32(_value: SupportsIndex) -> NoReturn: ...
def decode_ibm_f64(_value: SupportsIndex) -> NoReturn: ...
def decode_ti_f32(_value: SupportsIndex) -> NoReturn: ...
def decode_ti_f40(_value: SupportsIndex) -> NoReturn: ...
def decode_us_ascii(bytes: builtins.bytes) -> str: ...
def decode_iso_8859_1(bytes: builtins.bytes) -> str: ...
def decode_windows_1252(bytes: builtins.bytes) -> str: ...
def decode_utf8(bytes: builtins.bytes) -> str: ...
def decode_utf16(bytes: builtins.bytes) -> str: ...
def decode_utf16le(bytes: builtins.bytes) -> str: ...
def decode_utf16be(bytes: builtins.bytes) -> str: ...
def decode_utf32(bytes: builtins.bytes) -> str: ...
def decode_utf32le(bytes: builtins.bytes) -> str: ...
def decode_utf32be(bytes: builtins.bytes) -> str: ...
def encode_ones_complement(value: SupportsIndex, bits: SupportsIndex) -> int: ...
def encode_twos_complement(value: SupportsIndex, bits: SupportsIndex) -> int: ...
def encode_sign_magnitude(value: SupportsIndex, bits: SupportsIndex) -> int: ...
def encode_unpacked_bcd(value: SupportsIndex, bits: SupportsIndex, signed: bool = False) -> int: ...
def encode_packed_bcd(value: SupportsIndex, bits: SupportsIndex, signed: bool = False) -> int: ...
def encode_ieee754_f16(value: _SupportsFloatOrIndex) -> int: ...
def encode_ieee754_f32(value: _SupportsFloatOrIndex) -> int: ...
def encode_ieee754_f64(value: _SupportsFloatOrIndex) -> int: ...
def encode_ieee754_f128(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_ieee754_1985_f32(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_ieee754_1985_f64(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_ieee754_1985_f80(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_mil_std_1750a_f32(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_mil_std_1750a_f48(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_dec_f32(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_dec_f64(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_ibm_f32(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_ibm_f64(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_ti_f32(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_ti_f40(_value: _SupportsFloatOrIndex) -> NoReturn: ...
def encode_us_ascii(text: str) -> builtins.bytes: ...
def encode_iso_8859_1(text: str) -> builtins.bytes: ...
def encode_windows_1252(text: str) -> builtins.bytes: ...
def encode_utf8(text: str) -> builtins.bytes: ...
def encode_utf16(text: str) -> builtins.bytes: ...
def encode_utf16le(text: str) -> builtins.bytes: ...
def encode_utf16be(text: str) -> builtins.bytes: ...
def encode_utf32(text: str) -> builtins.bytes: ...
def encode_utf32le(text: str) -> builtins.bytes: ...
def encode_utf32be(text: str) -> builtins.bytes: ...

__all__ = [
    "unpack_parameters",
    "pack_parameters",
    "decode_ones_complement",
    "decode_twos_complement",
    "decode_sign_magnitude",
    "decode_unpacked_bcd",
    "decode_packed_bcd",
    "decode_ieee754_f16",
    "decode_ieee754_f32",
    "decode_ieee754_f64",
    "decode_ieee754_f128",
    "decode_ieee754_1985_f32",
    "decode_ieee754_1985_f64",
    "decode_ieee754_1985_f80",
    "decode_mil_std_1750a_f32",
    "decode_mil_std_1750a_f48",
    "decode_dec_f32",
    "decode_dec_f64",
    "decode_ibm_f32",
    "decode_ibm_f64",
    "decode_ti_f32",
    "decode_ti_f40",
    "decode_us_ascii",
    "decode_iso_8859_1",
    "decode_windows_1252",
    "decode_utf8",
    "decode_utf16",
    "decode_utf16le",
    "decode_utf16be",
    "decode_utf32",
    "decode_utf32le",
    "decode_utf32be",
    "encode_ones_complement",
    "encode_twos_complement",
    "encode_sign_magnitude",
    "encode_unpacked_bcd",
    "encode_packed_bcd",
    "encode_ieee754_f16",
    "encode_ieee754_f32",
    "encode_ieee754_f64",
    "encode_ieee754_f128",
    "encode_ieee754_1985_f32",
    "encode_ieee754_1985_f64",
    "encode_ieee754_1985_f80",
    "encode_mil_std_1750a_f32",
    "encode_mil_std_1750a_f48",
    "encode_dec_f32",
    "encode_dec_f64",
    "encode_ibm_f32",
    "encode_ibm_f64",
    "encode_ti_f32",
    "encode_ti_f40",
    "encode_us_ascii",
    "encode_iso_8859_1",
    "encode_windows_1252",
    "encode_utf8",
    "encode_utf16",
    "encode_utf16le",
    "encode_utf16be",
    "encode_utf32",
    "encode_utf32le",
    "encode_utf32be",
]
