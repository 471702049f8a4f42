# SPDX-License-Identifier: MIT
"""The whole interface on card files, which stand for a reader with a card."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import pasori
from conftest import COMMUTER, EXAMPLES, TEST_DATA
from pasori._native import api

COMMUTER_IDM = bytes.fromhex("01010A108E1B623C")
COMMUTER_PMM = bytes.fromhex("100B4B428485D0FF")
HISTORY = 0x090F


def listed_blocks() -> list[bytes]:
    """The commuter card's history, as list_card.c prints it in hex."""
    lines = (TEST_DATA / "list_card.out").read_text().splitlines()
    return [bytes.fromhex(line.split(":", 1)[1]) for line in lines]


@pytest.fixture
def card() -> pasori.Card:
    reader = pasori.open(COMMUTER)
    found = reader.poll(0x0003)
    assert found is not None
    return found


def test_poll_gives_the_cards_idm_and_pmm(card: pasori.Card) -> None:
    assert card.idm == COMMUTER_IDM
    assert card.pmm == COMMUTER_PMM


@pytest.mark.parametrize("system_code", [0xFFFF, 0x0003, 0xFF03, 0x00FF])
def test_poll_takes_wildcards(system_code: int) -> None:
    with pasori.open(COMMUTER) as reader:
        card = reader.poll(system_code)
        assert card is not None and card.idm == COMMUTER_IDM


@pytest.mark.parametrize("name, system_code", [
    (EXAMPLES / "empty-reader.card", 0xFFFF),
    (EXAMPLES / "commuter.card", 0xFE00),
    (TEST_DATA / "other-system.card", 0x0003),
])
def test_poll_without_an_answer_gives_none(name: Path, system_code: int) -> None:
    with pasori.open(str(name)) as reader:
        assert reader.poll(system_code) is None


def test_reads_give_the_history(card: pasori.Card) -> None:
    history = listed_blocks()
    assert len(history) == 20
    assert list(card.blocks(HISTORY)) == history
    assert card.read(HISTORY, 7) == history[7]


def test_a_read_past_the_last_block_raises(card: pasori.Card) -> None:
    with pytest.raises(pasori.Error, match="^reading block 20 of service 090F failed$"):
        card.read(HISTORY, 20)


def test_a_card_that_leaves_ends_blocks_and_fails_reads() -> None:
    with pasori.open(str(TEST_DATA / "lifted.card")) as reader:
        card = reader.poll(0x0003)
        assert card is not None
        assert len(list(card.blocks(HISTORY))) == 5
        with pytest.raises(pasori.Error):
            card.read(HISTORY, 0)


def test_read_blocks_reads_in_the_order_asked(card: pasori.Card) -> None:
    history = listed_blocks()
    order = [3, 0, 19, 7]
    assert card.read_blocks(HISTORY, order) == [history[n] for n in order]
    assert card.read_blocks(HISTORY, range(15)) == history[:15]


def test_read_blocks_of_a_missing_block_raises(card: pasori.Card) -> None:
    with pytest.raises(pasori.Error):
        card.read_blocks(HISTORY, [0, 20])


def test_system_codes_and_key_versions_of_a_dump() -> None:
    with pasori.open(str(EXAMPLES / "commuter.json")) as reader:
        card = reader.poll(0xFFFF)
        assert card is not None
        assert card.system_codes() == [0x0003, 0xFE00]
        # 008B and 1808 are in the dump without blocks; 1234 is not there.
        versions = card.key_versions([0x090F, 0x1234, 0x008B, 0x1808])
        assert versions[1] is None
        assert all(isinstance(v, int) for i, v in enumerate(versions) if i != 1)


@pytest.mark.parametrize("call", [
    lambda r: r.poll(0x10000),
    lambda r: r.poll(-1),
    lambda r: r.poll(3, request_code=256),
    lambda r: r.poll(3, time_slot=-1),
])
def test_poll_arguments_out_of_range_send_nothing(call, monkeypatch) -> None:
    with pasori.open(COMMUTER) as reader:
        monkeypatch.setattr(api, "felica_polling", lambda *a: pytest.fail("sent"))
        with pytest.raises(ValueError):
            call(reader)


@pytest.mark.parametrize("call", [
    lambda c: c.read(0x10000, 0),
    lambda c: c.read(HISTORY, -1),
    lambda c: c.read(HISTORY, 0x10000),
    lambda c: c.read_blocks(HISTORY, []),
    lambda c: c.read_blocks(HISTORY, range(16)),
    lambda c: c.read_blocks(HISTORY, [0, 0x10000]),
    lambda c: c.read_blocks(-1, [0]),
    lambda c: c.key_versions([]),
    lambda c: c.key_versions([0] * 33),
    lambda c: c.key_versions([0x10000]),
    lambda c: next(c.blocks(0x10000)),
])
def test_card_arguments_out_of_range_send_nothing(card: pasori.Card, call,
                                                  monkeypatch) -> None:
    # Anything sent would go through one of these: none may be called.
    for name in ("felica_read_without_encryption02", "felica_read_blocks",
                 "felica_request_service"):
        monkeypatch.setattr(api, name, lambda *a: pytest.fail("sent"))
    with pytest.raises(ValueError):
        call(card)


def test_non_integers_are_refused(card: pasori.Card) -> None:
    with pytest.raises(TypeError):
        card.read(HISTORY, 1.5)  # type: ignore[arg-type]


@pytest.mark.parametrize("content, reason", [
    (None, "{path}: No such file or directory, and no reader has that name: name a "
           "card file or a reader (pcsc, pcsc:NAME, rcs380_usb, rcs380_usb:BUS:DEVICE, "
           "a libnfc connection string such as pn532_uart:/dev/ttyUSB0); "
           "see suica-history(1)"),
    ("system 0003\nservice 090F\nblock 4 00\n",
     "{path}:3: block 4: not 16 bytes as 32 hex digits"),
])
def test_open_failure_carries_the_librarys_reason(tmp_path: Path, capfd, content,
                                                  reason: str) -> None:
    path = tmp_path / "card.txt"
    if content is not None:
        path.write_text(content)
    with pytest.raises(pasori.Error) as caught:
        pasori.open(str(path))
    assert str(caught.value) == reason.format(path=path)
    assert isinstance(caught.value, OSError)
    assert capfd.readouterr() == ("", "")


def test_a_name_with_a_nul_is_refused() -> None:
    with pytest.raises(ValueError):
        pasori.open("commuter\0.card")


def test_a_closed_reader_refuses_to_poll() -> None:
    reader = pasori.open(COMMUTER)
    reader.close()
    assert reader.closed
    with pytest.raises(pasori.Error, match="^the reader is closed$"):
        reader.poll()


def test_a_library_that_cannot_be_loaded_fails_the_import(tmp_path: Path) -> None:
    from conftest import run_python
    env = dict(os.environ, PASORI_LIBRARY=str(tmp_path / "libpasori.so.1"))
    run = run_python("-c", "import pasori", env=env)
    assert run.returncode == 1
    assert b"ImportError: pasori: cannot load " in run.stderr
    assert b"PASORI_LIBRARY=FILE" in run.stderr
