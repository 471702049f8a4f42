# SPDX-License-Identifier: MIT
"""End to end on an emulated Sony RC-S300 behind a private pcscd of the
test's own (tests/emulators/pcsc), each run in a process of its own, as pcsc-lite
reads the daemon's socket name once a process."""

from __future__ import annotations

import json
import os
import subprocess
from typing import Iterator

import pytest

from conftest import COMMUTER, LIST_CARD, TEST_DATA, built_program, run_python


@pytest.fixture(scope="module")
def rcs300() -> Iterator[tuple[dict[str, str], str]]:
    """The environment that reaches the private pcscd, and the reader's name."""
    program = built_program("VIRTUAL_PCSC_READER")
    reader = subprocess.Popen([program, "rcs300", COMMUTER], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert reader.stdout is not None and reader.stdin is not None
    socket = reader.stdout.readline().decode().rstrip("\n")
    name = reader.stdout.readline().decode().rstrip("\n")
    if not name:
        _, err = reader.communicate(timeout=60)
        if reader.returncode == 77:
            pytest.skip(err.decode().strip())
        pytest.fail(f"virtual-pcsc-reader: {err.decode()}")
    yield dict(os.environ, PCSCLITE_CSOCK_NAME=socket), name
    # Its standard input ending stops it; it exits 1 on any malformed APDU.
    _, err = reader.communicate(b"", timeout=60)
    assert reader.returncode == 0, err.decode()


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
