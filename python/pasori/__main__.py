# SPDX-License-Identifier: MIT
"""``python3 -m pasori``: which package and library this Python uses, and
the readers that the library sees.

    pasori 1.2.0 (/usr/lib/python3/dist-packages/pasori)
    libpasori 1.2.0 (/usr/lib/x86_64-linux-gnu/libpasori.so.1)
    readers:
      pcsc:SONY FeliCa RC-S300/P 00 00

Status 0 once the library has loaded, whatever the readers; 1 when it
cannot be loaded (the import's own message says why) or standard output
cannot be written.
"""

from __future__ import annotations

import logging
import os
import re
import sys

import pasori
from pasori._native import api

# Controls and the bidirectional overrides and isolates, which a reader's
# name (from its driver) must not bring to the terminal; bytes that were
# not UTF-8 come from os.fsdecode as U+DC80 to U+DCFF.
_UNSHOWN = re.compile("[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069\udc80-\udcff]")


def shown(text: str) -> str:
    """TEXT for a line of a terminal, escaped as the library's lines are."""

    def escape(match: re.Match[str]) -> str:
        code = ord(match.group())
        if code >= 0xDC80 and code <= 0xDCFF:
            return f"\\x{code - 0xDC00:02X}"
        return f"\\x{code:02X}" if code <= 0x7F else f"\\u{code:04X}"

    return _UNSHOWN.sub(escape, text)


def library_version() -> str:
    """The loaded library's version, as it says it."""
    if not api.has("pasori_version"):
        return "1.1 or older"
    return os.fsdecode(api.pasori_version())


class _Lines(logging.Handler):
    """Keeps the library's lines that the module gives to its logger."""

    def __init__(self) -> None:
        super().__init__()
        self.lines: list[str] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.lines.append(record.getMessage())


def reader_lines() -> list[str]:
    """The readers the library sees, or why it sees none."""
    logger = logging.getLogger("pasori")
    kept = _Lines()
    logger.addHandler(kept)
    propagate, logger.propagate = logger.propagate, False
    try:
        names = pasori.readers()
    except pasori.Error as error:
        return [f"readers: none: {shown(str(error))}"]
    finally:
        logger.removeHandler(kept)
        logger.propagate = propagate
    if not names:
        why = "; ".join(kept.lines)
        return [f"readers: none found{': ' + shown(why) if why else ''}"]
    return ["readers:"] + [f"  {shown(name)}" for name in names]


def main() -> int:
    """Writes the lines; the exit status."""
    package = os.path.dirname(os.path.abspath(pasori.__file__))
    lines = [
        f"pasori {pasori.__version__} ({shown(package)})",
        f"libpasori {library_version()} ({shown(api.path)})",
        *reader_lines(),
    ]
    try:
        print("\n".join(lines), flush=True)
    except OSError as error:
        # Nothing more goes out, not even at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        if not isinstance(error, BrokenPipeError):
            print(f"pasori: write error: {error.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
