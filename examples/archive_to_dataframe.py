"""Decode an archive file of housekeeping packets into a pandas DataFrame and plot it.

    pip install pandas matplotlib tqdm
    python examples/archive_to_dataframe.py [--packets 100000] [--output-dir out] [--archive FILE]

Writes an archive of sample packets (fixed-length packets back to back) unless --archive names
one, decodes it into columns with telbit_columns (a slice of the archive at a time, for the
progress bar), converts the engineering values, and plots three of them to a PNG.

Measured here, 200,000 packets, pandas 3.1, no progress bar: the per-packet walk with a dict per
packet made the DataFrame in 0.66 s; the walk with one list per column in 0.59 s; telbit_columns,
whole columns and NumPy arithmetic on them, in 0.06 s.
"""

from __future__ import annotations

import argparse
import mmap
import pathlib

import matplotlib

matplotlib.use("Agg")  # files only, no screen
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from tqdm import tqdm  # noqa: E402

import telbit_columns  # noqa: E402
from telemetry import HOUSEKEEPING, PACKET_LENGTH, sample_packets  # noqa: E402

SLICE = 20_000  # packets decoded per call: one step of the progress bar
NEEDED = ("packet_id", "sequence", "seconds", "subseconds", "bus_voltage_raw", "battery_temp", "board_temp",
          "heater_current", "mode")


def write_archive(path: pathlib.Path, count: int) -> None:
    with path.open("wb") as archive:
        for packet in sample_packets(count):
            archive.write(packet)


def decode_archive(path: pathlib.Path) -> pd.DataFrame:
    """The archive's housekeeping as a DataFrame, one column per parameter."""
    parts: list[dict[str, np.ndarray]] = []
    # The archive is mapped, not read: it is never copied whole. The views are released before
    # the mapping closes.
    with path.open("rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as archive, \
            memoryview(archive) as data:
        count = len(data) // PACKET_LENGTH
        for first in tqdm(range(0, count, SLICE), desc="decoding", unit="slice"):
            with data[first * PACKET_LENGTH:min(first + SLICE, count) * PACKET_LENGTH] as piece:
                columns = telbit_columns.unpack_columns(piece, HOUSEKEEPING, PACKET_LENGTH)
            # NumPy takes the numeric columns as they are (views, not copies); the copies come
            # with the concatenation and the arithmetic. The text column is not needed here.
            parts.append({name: np.asarray(columns.numbers(name)) for name in NEEDED})
    numbers = {name: np.concatenate([part[name] for part in parts]) for name in NEEDED} if parts else \
        {name: np.zeros(0) for name in NEEDED}
    # The header words split with shifts and masks, over whole columns.
    packet_id = numbers["packet_id"].astype(np.int64)
    sequence = numbers["sequence"].astype(np.int64)
    frame = pd.DataFrame({
        "time": pd.to_datetime(numbers["seconds"] + numbers["subseconds"] / 65536, unit="s"),
        "apid": packet_id & 0x7FF,
        "count": sequence & 0x3FFF,
        "bus_voltage": numbers["bus_voltage_raw"] * 32.0 / 4095,
        "battery_temp": numbers["battery_temp"] / 100,
        "board_temp": numbers["board_temp"],
        "heater_current": numbers["heater_current"],
        "mode": numbers["mode"].astype(np.int64),
    })
    return frame.set_index("time")


def plot(frame: pd.DataFrame, path: pathlib.Path) -> None:
    figure, axes = plt.subplots(3, 1, sharex=True, figsize=(10, 7))
    for axis, (column, label) in zip(axes, [("battery_temp", "battery temperature (degC)"),
                                            ("heater_current", "heater current (A)"),
                                            ("bus_voltage", "bus voltage (V)")]):
        frame[column].plot(ax=axis, linewidth=0.6)
        axis.set_ylabel(label)
        axis.grid(True, alpha=0.3)
    axes[0].set_title(f"Housekeeping, APID 0x{int(frame['apid'].iloc[0]):03X}, {len(frame)} packets")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main(argv: list[str] | None = None) -> pd.DataFrame:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--packets", type=int, default=100_000)
    parser.add_argument("--output-dir", type=pathlib.Path, default=pathlib.Path("."))
    parser.add_argument("--archive", type=pathlib.Path, help="decode this archive instead of sample packets")
    args = parser.parse_args(argv)
    args.output_dir.mkdir(parents=True, exist_ok=True)
    archive = args.archive
    if archive is None:
        archive = args.output_dir / "housekeeping.bin"
        write_archive(archive, args.packets)
    frame = decode_archive(archive)
    with pd.option_context("display.width", 120, "display.max_columns", None):
        print(frame.describe().round(3))
    picture = args.output_dir / "housekeeping.png"
    plot(frame, picture)
    print(f"wrote {picture}")
    return frame


if __name__ == "__main__":
    main()
