#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes one CSV line per touch of a FeliCa card on a reader: the time, the
reader and the card's IDm, as an attendance or time-clock terminal keeps.

    python3 attendance.py [READER] >> attendance.csv

    2026-12-13T09:00:01.234+09:00,pcsc:SONY FeliCa RC-S300/P 00 00,01010A108E1B623C

READER is any name that suica-history takes; with none, the reader that
PASORI_READER names, else the first one found.  A card lying on the reader
is one touch: the next line comes once it has been taken away and a card is
laid on again.  Each line is written at once, also into a pipe.

Runs until Ctrl-C (SIGINT) or SIGTERM, then releases the reader and ends by
that signal.  A reader that fails or goes away ends it with one line and
status 1; so does output that cannot be written, but quietly when a closed
pipe is the cause.
"""

from __future__ import annotations

import csv
import datetime
import os
import re
import signal
import sys

import pasori

PROGRAM = "attendance.py"

# Controls and bidirectional overrides in a reader's name (it comes from the
# device's driver), and the first characters that make a spreadsheet take a
# field for a formula.
UNSHOWN = re.compile("[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069\udc80-\udcff]")
FORMULA = ("=", "+", "-", "@")


def field(text: str) -> str:
    """TEXT from outside as a CSV field: controls escaped (\\xNN, \\uNNNN),
    and a leading formula character kept from being one by a quote."""

    def escape(match: re.Match[str]) -> str:
        code = ord(match.group())
        if 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8
            return f"\\x{code - 0xDC00:02X}"
        return f"\\x{code:02X}" if code <= 0x7F else f"\\u{code:04X}"

    text = UNSHOWN.sub(escape, text)
    return "'" + text if text.startswith(FORMULA) else text


class Stop(BaseException):
    """SIGINT or SIGTERM came (a BaseException, as KeyboardInterrupt is)."""


def on_signal(number: int, _frame: object) -> None:
    """Ends the wait in progress, which releases the reader on its way out."""
    raise Stop(number)


class WriteError(Exception):
    """Standard output could not be written."""


def reader_name(argv: list[str]) -> str | None:
    """The reader to open: the argument, PASORI_READER, else the first
    found; None when there is none."""
    if len(argv) > 1:
        return argv[1]
    if os.environ.get("PASORI_READER"):
        return os.environ["PASORI_READER"]
    found = pasori.readers()
    return found[0] if found else None


def attend(argv: list[str]) -> int:
    """Writes a line per touch until a signal or a failure stops it."""
    name = reader_name(argv)
    if name is None:
        print(f"{PROGRAM}: no reader found: plug one in, or name one", file=sys.stderr)
        return 1
    lines = csv.writer(sys.stdout, lineterminator="\n")
    with pasori.open(name) as reader:
        for card in reader.watch():
            time = datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")
            try:
                lines.writerow([time, field(name), card.idm.hex().upper()])
                sys.stdout.flush()
            except OSError as error:
                raise WriteError(error) from error
    return 0


def main(argv: list[str]) -> int:
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, on_signal)
    try:
        return attend(argv)
    except pasori.Error as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except WriteError as failed:
        # What is still buffered goes nowhere, rather than into an error at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        error = failed.args[0]
        if not isinstance(error, BrokenPipeError):
            print(f"{PROGRAM}: write error: {error.strerror}", file=sys.stderr)
        return 1
    except Stop as stop:
        # The reader is closed: end by the signal, as a shell and a service
        # manager expect of a program that a signal stops.
        number = stop.args[0]
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        return 128 + number  # if the signal is blocked


if __name__ == "__main__":
    sys.exit(main(sys.argv))
