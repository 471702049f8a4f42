# SPDX-License-Identifier: MIT
"""examples/attendance.py: one CSV line per touch, the end by SIGINT or
SIGTERM, and its failures."""

from __future__ import annotations

import csv
import datetime
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import COMMUTER, EXAMPLES, run_python, run_python_into

ATTENDANCE = str(EXAMPLES / "attendance.py")


def start(*arguments: str, cwd: Path | None = None) -> subprocess.Popen[bytes]:
    environment = dict(os.environ)
    environment.pop("PASORI_READER", None)
    environment["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.Popen([sys.executable, ATTENDANCE, *arguments], cwd=cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment)


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
def test_a_card_lying_still_is_one_line_and_a_signal_ends_it(stop: int) -> None:
    child = start(COMMUTER)
    assert child.stdout is not None
    line = child.stdout.readline().decode()
    # The card stays on the reader: no second line before the signal.
    child.send_signal(stop)
    rest, err = child.communicate(timeout=60)
    (time, reader, idm), = csv.reader([line])
    stamp = datetime.datetime.fromisoformat(time)
    assert stamp.utcoffset() is not None and len(time.split(".")[1]) == 3 + 6
    assert (reader, idm) == (COMMUTER, "01010A108E1B623C")
    # Ended by the signal itself, the reader released first.
    assert (rest, err, child.returncode) == (b"", b"", -stop)


def test_a_hostile_reader_name_is_escaped_and_no_formula(tmp_path: Path) -> None:
    name = "=1+2\x1b]0;x\x07\u202e.card"
    shutil.copy(COMMUTER, tmp_path / name)
    child = start(name, cwd=tmp_path)
    assert child.stdout is not None
    line = child.stdout.readline()
    child.send_signal(signal.SIGINT)
    child.communicate(timeout=60)
    assert line.decode().split(",")[1] == "'=1+2\\x1B]0;x\\x07\\u202E.card"


@pytest.mark.parametrize("target, stderr", [
    ("closed pipe", b""),
    ("/dev/full", b"attendance.py: write error: No space left on device\n"),
])
def test_output_that_cannot_be_written_ends_it_with_status_1(target: str,
                                                             stderr: bytes) -> None:
    if not os.path.exists(target) and target != "closed pipe":
        pytest.skip(f"no {target} here")
    assert run_python_into(target, ATTENDANCE, COMMUTER) == (stderr, 1)


def test_a_reader_that_cannot_be_opened(tmp_path: Path) -> None:
    run = run_python(ATTENDANCE, str(tmp_path / "none.card"))
    assert run.returncode == 1 and run.stdout == b""
    assert run.stderr.startswith(f"attendance.py: {tmp_path}/none.card: ".encode())
    assert run.stderr.count(b"\n") == 1
