# SPDX-License-Identifier: MIT
"""examples/list_card.py prints what suica-history prints, byte for byte,
with the same exit status."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import EXAMPLES, LIST_CARD, TEST_DATA, built_program, run_python

CARDS = [
    str(EXAMPLES / "commuter.card"),
    str(EXAMPLES / "commuter.nfc"),
    str(EXAMPLES / "commuter.json"),
    str(EXAMPLES / "endless.card"),
    str(EXAMPLES / "no-history.card"),
    str(EXAMPLES / "empty-reader.card"),
    str(TEST_DATA / "lifted.card"),
    str(TEST_DATA / "other-system.card"),
    str(TEST_DATA / "second-system.json"),
    str(EXAMPLES / "typo.card"),
]


@pytest.mark.parametrize("arguments", [[card] for card in CARDS] + [
    [],  # PASORI_READER names the reader
    [CARDS[0], CARDS[1]],  # two arguments: as none
], ids=[os.path.basename(card) for card in CARDS] + ["none", "two"])
def test_list_card_prints_what_the_tool_prints(arguments: list[str]) -> None:
    tool = built_program("SUICA_HISTORY_TOOL")
    env = dict(os.environ, PASORI_READER=str(EXAMPLES / "commuter.nfc"))
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    # Side by side: the tool spends a second waiting.
    runs = [subprocess.Popen(command + arguments, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
            for command in ([tool], [sys.executable, str(LIST_CARD)])]
    (tool_out, tool_err), (example_out, example_err) = (
        run.communicate(timeout=60) for run in runs)
    assert example_out == tool_out
    # The tool's own lines name it; the example's name the example.
    assert example_err == tool_err.replace(b"suica-history: ", b"list_card.py: ")
    assert runs[1].returncode == runs[0].returncode


def test_the_listing_of_the_example_card() -> None:
    run = run_python(str(LIST_CARD), str(EXAMPLES / "commuter.card"))
    assert run.stdout == (TEST_DATA / "commuter.out").read_bytes()
    assert (run.stderr, run.returncode) == (b"", 0)


@pytest.mark.parametrize("card", ["commuter.card", "endless.card", "typo.card"])
def test_output_that_cannot_be_written_ends_it_with_status_1(card: str) -> None:
    from conftest import run_python_into
    arguments = (str(LIST_CARD), str(EXAMPLES / card))
    # A closed pipe (head has read enough) ends it quietly.
    stderr, status = run_python_into("closed pipe", *arguments)
    assert status == 1
    assert stderr == (b"" if card != "typo.card" else
                      run_python(*arguments).stderr)
    if os.path.exists("/dev/full"):
        stderr, status = run_python_into("/dev/full", *arguments)
        assert stderr.endswith(b"list_card.py: write error: No space left on device\n")
        assert status == 1
