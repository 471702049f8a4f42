# SPDX-License-Identifier: MIT
"""What the Python package's tests share: where the example cards and the
built programs are, and a recording of the calls that release cards and
close readers."""

from __future__ import annotations

import os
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
