# SPDX-License-Identifier: MIT
"""What the Python package's tests share: where the example cards and the
built programs are, and a recording of the calls that release cards and
close readers."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
from pathlib import Path
from typing import Iterator

import pytest

import pasori
from pasori._native import api

TOP = Path(__file__).resolve().parents[2]
EXAMPLES = TOP / "examples"
TEST_DATA = TOP / "tests" / "data"
LIST_CARD = EXAMPLES / "list_card.py"
COMMUTER = str(EXAMPLES / "commuter.card")


def built_program(variable: str) -> str:
    """The built program that the environment variable names (ctest sets
    it), or a skip."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} names no built program (ctest sets it)")
    return path


def run_python(*arguments: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[bytes]:
    """Runs this Python with ARGUMENTS, with the package importable."""
    environment = dict(os.environ if env is None else env)
    environment["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, *arguments], capture_output=True,
                          env=environment, timeout=60, check=False)


def run_python_into(target: str, *arguments: str,
                    env: dict[str, str] | None = None) -> tuple[bytes, int]:
    """Runs this Python with ARGUMENTS, its standard output a pipe whose
    reader has gone ("closed pipe") or the file TARGET; its standard error
    and exit status."""
    environment = dict(os.environ if env is None else env)
    environment["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    if target == "closed pipe":
        read_end, output = os.pipe()
        os.close(read_end)
    else:
        output = os.open(target, os.O_WRONLY)
    try:
        run = subprocess.run([sys.executable, *arguments], stdout=output,
                             stderr=subprocess.PIPE, env=environment, timeout=60,
                             check=False)
    finally:
        os.close(output)
    return run.stderr, run.returncode


# Waits in its way (argv[2]) on reader argv[1] until a SIGINT ends the wait,
# then shows the reader still serving: it finds the card again and reads it.  "waiting" is written once the wait
# has gone to the library a second time, so the signal comes in the middle
# of it.  The reader holds the commuter's card.
INTERRUPTED = """
import os, sys
import pasori
from pasori._native import api

how = sys.argv[2]
reader = pasori.open(sys.argv[1])
card = reader.poll(0x0003)
name = "felica_wait_removed" if how == "wait_removed" else "felica_wait"
real = getattr(api, name)
slices = 0
def noted(*arguments):
    global slices
    slices += 1
    if slices == 2:
        os.write(1, b"waiting\\n")
    return real(*arguments)
setattr(api, name, noted)
try:
    if how == "wait":
        reader.wait(0xFE00)
    elif how == "wait_removed":
        card.wait_removed()
    else:
        for _ in reader.watch(0xFE00):
            pass
except KeyboardInterrupt:
    os.write(1, b"KeyboardInterrupt\\n")
setattr(api, name, real)
again = reader.wait(0x0003, timeout=0)
print(again.idm.hex())
print(again.read(0x090F, 0).hex())
print(reader.wait(0xFE00, timeout=0), again.wait_removed(timeout=0))
"""


def interrupted_wait(reader: str, how: str, env: dict[str, str] | None = None
                     ) -> tuple[str, bytes, int]:
    """Runs INTERRUPTED on READER, waiting HOW ("wait", "wait_removed" or
    "watch"), and sends it SIGINT mid-wait: its output, errors and status."""
    environment = dict(os.environ if env is None else env)
    environment["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, reader, how],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=environment)
    assert child.stdout is not None
    first = child.stdout.readline()
    if first == b"waiting\n":
        child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    return (first + out).decode(), err, child.returncode


def expected_after_interrupt() -> tuple[str, bytes, int]:
    """What interrupted_wait gives on a reader that holds the commuter's card."""
    block = (TEST_DATA / "list_card.out").read_text().splitlines()[0]
    return ("waiting\n"
            "KeyboardInterrupt\n"
            "01010a108e1b623c\n"
            f"{block.split(':', 1)[1].replace(' ', '').lower()}\n"
            "None False\n", b"", 0)


class Recorder:
    """Records each card handle freed and each reader handle closed, in order."""

    def __init__(self) -> None:
        self.calls: list[tuple[str, int]] = []

    def frees(self) -> list[int]:
        return [handle for call, handle in self.calls if call == "free"]

    def closes(self) -> list[int]:
        return [handle for call, handle in self.calls if call == "close"]

    def assert_cards_freed_then_closed(self, cards: int) -> None:
        """CARDS handles freed once each, then one reader closed once."""
        assert [call for call, _ in self.calls] == ["free"] * cards + ["close"]
        assert len(set(self.frees())) == cards


@pytest.fixture
def recorder(monkeypatch: pytest.MonkeyPatch) -> Iterator[Recorder]:
    record = Recorder()
    free, close = api.free, api.pasori_close

    def recorded_free(handle: int) -> None:
        record.calls.append(("free", handle))
        free(handle)

    def recorded_close(handle: int) -> None:
        record.calls.append(("close", handle))
        close(handle)

    monkeypatch.setattr(api, "free", recorded_free)
    monkeypatch.setattr(api, "pasori_close", recorded_close)
    yield record
