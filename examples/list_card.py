#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists a Suica card's history as suica-history does, line for line.

    python3 list_card.py [READER]

READER is any name that suica-history takes (a card file, pcsc, pcsc:NAME,
rcs380_usb, a libnfc connection string); with none, the library's default
reader.  Unlike suica-history, it does not wait a second before polling.
Output that cannot be written ends it with status 1, as suica-history:
quietly when a closed pipe is the cause (a reader such as head that has
read enough), else with one line, "list_card.py: write error: ...".
"""

from __future__ import annotations

import os
import sys

import pasori

SUICA_SYSTEM = 0x0003
HISTORY_SERVICE = 0x090F
PROGRAM = "list_card.py"


def history_line(index: int, block: bytes) -> str:
    """The line of suica-history for BLOCK, the INDEX-th record read."""
    year = block[4] >> 1
    month = (block[4] & 1) << 3 | block[5] >> 5
    day = block[5] & 0x1F
    value = block[10] | block[11] << 8
    return (
        f"[{index:02d}] : {block[0]:02X} {block[1]:02X} {block[2]:02X}{block[3]:02X} "
        f"{year:02d}/{month:02d}/{day:02d} "
        f"{block[6]:02X}-{block[7]:02X} -> {block[8]:02X}-{block[9]:02X}      "
        f"  {value: 6d} Yen        "
        f"{block[12]:02X}{block[13]:02X}{block[14]:02X}{block[15]:02X}"
    )


class WriteError(Exception):
    """Standard output could not be written."""


def out(line: str) -> None:
    """Writes LINE to standard output, or raises WriteError."""
    try:
        print(line)
    except OSError as error:
        raise WriteError(error) from error


def write_failed(error: OSError) -> int:
    """Ends the run after a failed write: quietly for a closed pipe, else
    with one line.  The exit status."""
    # What is still buffered goes nowhere, rather than into an error at exit.
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    if not isinstance(error, BrokenPipeError):
        print(f"{PROGRAM}: write error: {error.strerror}", file=sys.stderr)
    return 1


def list_card(argv: list[str]) -> int:
    # As suica-history: one argument names the reader, any other count none.
    name = argv[1] if len(argv) == 2 else None
    if len(argv) > 2:
        print(f"{PROGRAM}: got {len(argv) - 1} arguments and used the default reader: "
              "quote a reader name that has spaces, as in 'pcsc:SONY FeliCa RC-S300'",
              file=sys.stderr)
    try:
        reader = pasori.open(name)
    except pasori.Error as error:
        print(f"pasori: {error}", file=sys.stderr)
        out("error")
        return 255
    with reader:
        card = reader.poll(SUICA_SYSTEM)
        if card is None:
            return 0
        out("*** Suica Value ***")
        index = 0
        while True:
            try:
                # The block number is the index's low byte, as the tool's.
                block = card.read(HISTORY_SERVICE, index & 0xFF)
            except pasori.Error:
                break  # past the last record, or the card has gone
            out(history_line(index, block))
            index += 1
    return 0


def main(argv: list[str]) -> int:
    try:
        status = list_card(argv)
        try:
            sys.stdout.flush()
        except OSError as error:
            raise WriteError(error) from error
    except WriteError as failed:
        return write_failed(failed.args[0])
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
