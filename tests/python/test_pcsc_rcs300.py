# SPDX-License-Identifier: MIT
"""End to end on an emulated Sony RC-S300 behind a private pcscd of the
test's own (tests/emulators/pcsc), each run in a process of its own, as pcsc-lite
reads the daemon's socket name once a process."""

from __future__ import annotations

import contextlib
import json
import os
import subprocess
import sys
from typing import Iterator

import pytest

from conftest import (COMMUTER, LIST_CARD, TEST_DATA, built_program,
                      expected_after_interrupt, interrupted_wait, run_python)


@contextlib.contextmanager
def virtual_rcs300(card: str) -> Iterator[tuple[dict[str, str], str, subprocess.Popen[bytes]]]:
    """An emulated RC-S300 holding CARD behind a private pcscd: the
    environment that reaches it, the reader's name and its process."""
    program = built_program("VIRTUAL_PCSC_READER")
    reader = subprocess.Popen([program, "rcs300", card], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert reader.stdout is not None and reader.stdin is not None
    socket = reader.stdout.readline().decode().rstrip("\n")
    name = reader.stdout.readline().decode().rstrip("\n")
    if not name:
        _, err = reader.communicate(timeout=60)
        if reader.returncode == 77:
            pytest.skip(err.decode().strip())
        pytest.fail(f"virtual-pcsc-reader: {err.decode()}")
    try:
        yield dict(os.environ, PCSCLITE_CSOCK_NAME=socket), name, reader
    finally:
        # Its standard input ending stops it; it exits 1 on any malformed APDU.
        _, err = reader.communicate(b"" if reader.stdin else None, timeout=60)
    assert reader.returncode == 0, err.decode()


@pytest.fixture(scope="module")
def rcs300() -> Iterator[tuple[dict[str, str], str]]:
    """The environment that reaches the private pcscd, and the reader's name."""
    with virtual_rcs300(COMMUTER) as (env, name, _):
        yield env, name


def test_list_card_lists_the_card(rcs300) -> None:
    env, name = rcs300
    run = run_python(str(LIST_CARD), f"pcsc:{name}", env=env)
    assert run.stdout == (TEST_DATA / "commuter.out").read_bytes()
    assert (run.stderr, run.returncode) == (b"", 0)


API_SCRIPT = """
import json, sys
import pasori
name = sys.argv[1]
with pasori.open(name) as reader:
    card = reader.poll(0x0003)
    result = {
        "listed": name in pasori.readers(),
        "idm": card.idm.hex(), "pmm": card.pmm.hex(),
        "blocks": [block.hex() for block in card.blocks(0x090F)],
    }
    result["system_codes"] = card.system_codes()
    result["key_versions"] = card.key_versions([0x090F, 0x1234])
    result["read_blocks"] = [b.hex() for b in card.read_blocks(0x090F, [2, 0, 1])]
print(json.dumps(result))
"""


def test_the_interface_on_the_reader(rcs300) -> None:
    env, name = rcs300
    run = run_python("-c", API_SCRIPT, f"pcsc:{name}", env=env)
    assert (run.stderr, run.returncode) == (b"", 0)
    result = json.loads(run.stdout)
    history = [line.split(":", 1)[1].replace(" ", "").lower()
               for line in (TEST_DATA / "list_card.out").read_text().splitlines()]
    assert result["listed"]
    assert (result["idm"], result["pmm"]) == ("01010a108e1b623c", "100b4b428485d0ff")
    assert result["blocks"] == history
    assert result["system_codes"] == [0x0003]
    assert result["key_versions"][1] is None and isinstance(result["key_versions"][0], int)
    assert result["read_blocks"] == [history[2], history[0], history[1]]


def test_a_reader_that_is_not_there(rcs300) -> None:
    env, _ = rcs300
    run = run_python("-c", "import pasori\n"
                     "try:\n    pasori.open('pcsc:No Such Reader')\n"
                     "except pasori.Error as e:\n    print(e)\n", env=env)
    assert (run.stderr, run.returncode) == (b"", 0)
    message = run.stdout.decode()
    assert "No Such Reader" in message and not message.startswith("pasori:")


WAITS = """
import json, sys
import pasori
with pasori.open(sys.argv[1]) as reader:
    card = reader.wait(0x0003, timeout=30)  # the card lies there already
    result = {"idm": card.idm.hex()}
    result["blocks"] = len(list(card.blocks(0x090F)))  # then it is lifted
    result["left"] = card.wait_removed(timeout=30)
    result["next"] = reader.wait(0x0003, timeout=0.3)
print(json.dumps(result))
"""


def test_waits_for_a_card_and_for_it_to_leave() -> None:
    with virtual_rcs300(str(TEST_DATA / "lifted.card")) as (env, name, _):
        run = run_python("-c", WAITS, f"pcsc:{name}", env=env)
    assert (run.stderr, run.returncode) == (b"", 0)
    assert json.loads(run.stdout) == {"idm": "01010a108e1b623c", "blocks": 5,
                                      "left": True, "next": None}


STAYS = """
import sys
import pasori
with pasori.open(sys.argv[1]) as reader:
    card = reader.poll(0x0003)
    print(card.wait_removed(timeout=0.2), card.read(0x090F, 0).hex())
"""


def test_a_card_that_stays_through_a_wait_still_reads(rcs300) -> None:
    env, name = rcs300
    run = run_python("-c", STAYS, f"pcsc:{name}", env=env)
    block = (TEST_DATA / "list_card.out").read_text().splitlines()[0]
    assert (run.stdout.decode(), run.stderr, run.returncode) == (
        f"False {block.split(':', 1)[1].replace(' ', '').lower()}\n", b"", 0)


@pytest.mark.parametrize("how", ["wait", "wait_removed", "watch"])
def test_ctrl_c_ends_a_wait_and_leaves_the_reader_usable(rcs300, how: str) -> None:
    env, name = rcs300
    assert interrupted_wait(f"pcsc:{name}", how, env) == expected_after_interrupt()


LOST = """
import os, sys
import pasori
with pasori.open(sys.argv[1]) as reader:
    os.write(1, b"open\\n")
    try:
        reader.wait(0xFE00)  # a card of another system lies there
    except pasori.Error as error:
        print(error)
"""


def test_a_reader_lost_mid_wait_raises() -> None:
    with virtual_rcs300(COMMUTER) as (env, name, reader):
        env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
        waiter = subprocess.Popen([sys.executable, "-c", LOST, f"pcsc:{name}"],
                                  env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        assert waiter.stdout is not None
        assert waiter.stdout.readline() == b"open\n"
        reader.stdin.close()  # stops the reader and its pcscd
        reader.stdin = None
        out, err = waiter.communicate(timeout=60)
        reader.wait(timeout=60)
    assert (err, waiter.returncode) == (b"", 0)
    assert out.decode().startswith(f"pcsc:{name}: the reader has gone away")
