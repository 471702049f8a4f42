# SPDX-License-Identifier: MIT
"""Waiting for cards on card files: a file's card answers at once, a system
that it lacks never comes, and its card leaves after its leave-after reads.
Cancel, close and Ctrl-C end a wait and leave the reader usable."""

from __future__ import annotations

import threading
import time
from typing import Callable

import pytest

import pasori
from conftest import (COMMUTER, EXAMPLES, TEST_DATA, expected_after_interrupt,
                      interrupted_wait)
from pasori._native import api

COMMUTER_IDM = bytes.fromhex("01010A108E1B623C")
HISTORY = 0x090F
# Five good reads lift this card off.
LIFTED = str(TEST_DATA / "lifted.card")
# A system that the commuter's card does not have.
ABSENT_SYSTEM = 0xFE00


def record(monkeypatch: pytest.MonkeyPatch, calls: list[str],
           then: Callable[[str, int], None] = lambda name, count: None) -> None:
    """Records each wait call of the library made, by name, into CALLS, and
    calls THEN(name, how many so far) before each goes to the library."""
    for name in ("felica_wait", "felica_wait_removed"):
        real = getattr(api, name)

        def recorded(*arguments: object, name: str = name, real=real) -> object:
            calls.append(name)
            then(name, calls.count(name))
            return real(*arguments)

        monkeypatch.setattr(api, name, recorded)


@pytest.mark.parametrize("system_code", [0xFFFF, 0x0003, 0xFF03])
def test_wait_finds_the_files_card_at_once(system_code: int) -> None:
    with pasori.open(COMMUTER) as reader:
        card = reader.wait(system_code)
        assert card is not None and card.idm == COMMUTER_IDM
        # As poll's cards: it reads.
        assert len(list(card.blocks(HISTORY))) == 20


@pytest.mark.parametrize("name, system_code, timeout", [
    (COMMUTER, ABSENT_SYSTEM, 0),
    (COMMUTER, ABSENT_SYSTEM, 0.25),
    (str(EXAMPLES / "empty-reader.card"), 0xFFFF, 0.15),
])
def test_wait_without_a_card_gives_none_at_the_time(name: str, system_code: int,
                                                     timeout: float) -> None:
    with pasori.open(name) as reader:
        assert reader.wait(system_code, timeout=timeout) is None


def test_a_long_wait_goes_to_the_library_in_slices(monkeypatch) -> None:
    calls: list[str] = []
    record(monkeypatch, calls)
    with pasori.open(COMMUTER) as reader:
        assert reader.wait(ABSENT_SYSTEM, timeout=0.35) is None
    # Python runs a Ctrl-C's handler only between the slices.
    assert len(calls) >= 4


def test_a_card_lying_still_stays_and_a_lifted_one_leaves() -> None:
    with pasori.open(LIFTED) as reader:
        card = reader.wait(0x0003)
        assert card is not None
        assert card.wait_removed(timeout=0) is False
        assert card.wait_removed(timeout=0.2) is False
        assert len(list(card.blocks(HISTORY))) == 5
        assert card.wait_removed() is True
        assert reader.wait(0x0003, timeout=0) is None


@pytest.mark.parametrize("call", [
    lambda r: r.wait(timeout=-1),
    lambda r: r.wait(timeout=float("nan")),
    lambda r: r.wait(0x10000),
    lambda r: r.wait(-1),
    lambda r: next(r.watch(0x10000)),
])
def test_wait_arguments_out_of_range_send_nothing(call, monkeypatch) -> None:
    with pasori.open(COMMUTER) as reader:
        monkeypatch.setattr(api, "felica_wait", lambda *a: pytest.fail("sent"))
        with pytest.raises(ValueError):
            call(reader)


def test_a_cancel_before_a_wait_ends_that_wait() -> None:
    with pasori.open(COMMUTER) as reader:
        reader.cancel()
        assert reader.wait(ABSENT_SYSTEM) is None
        card = reader.wait(0x0003)
        assert card is not None
        reader.cancel()
        assert card.wait_removed() is False
        # Taken once: the reader waits as before.
        assert reader.wait(ABSENT_SYSTEM, timeout=0.1) is None


def in_thread(call: Callable[[], object]) -> tuple[threading.Thread, list[object]]:
    """Runs CALL in a thread of its own; the list gets its result."""
    result: list[object] = []

    def run() -> None:
        try:
            result.append(call())
        except BaseException as error:  # noqa: B036 (shown to the test)
            result.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    return thread, result


def until_waiting(reader: pasori.Reader, thread: threading.Thread) -> None:
    """Returns once THREAD is inside a wait on READER."""
    while not reader._waits:
        assert thread.is_alive()
        time.sleep(0.001)


@pytest.mark.parametrize("wait", ["wait", "wait_removed"])
def test_cancel_from_another_thread_ends_a_wait(wait: str) -> None:
    with pasori.open(COMMUTER) as reader:
        card = reader.poll(0x0003)
        assert card is not None
        call = {"wait": lambda: reader.wait(ABSENT_SYSTEM),
                "wait_removed": lambda: card.wait_removed()}[wait]
        thread, result = in_thread(call)
        until_waiting(reader, thread)
        reader.cancel()
        thread.join()
        assert result == [None if wait == "wait" else False]
        assert card.read(HISTORY, 0)


def test_close_from_another_thread_ends_a_wait_then_closes() -> None:
    reader = pasori.open(COMMUTER)
    thread, result = in_thread(lambda: reader.wait(ABSENT_SYSTEM))
    until_waiting(reader, thread)
    reader.close()
    thread.join()
    assert result == [None] and reader.closed


def test_other_threads_use_the_reader_and_drop_cards_during_a_wait(
        recorder) -> None:
    with pasori.open(COMMUTER) as reader:
        thread, result = in_thread(lambda: reader.wait(ABSENT_SYSTEM, timeout=30))
        until_waiting(reader, thread)
        card = reader.poll(0x0003)
        assert card is not None and card.read(HISTORY, 0)
        del card  # freed now, between two slices of the wait
        assert len(recorder.frees()) == 1 and reader._waits == 1
        reader.cancel()
        thread.join()
        assert result == [None]
    recorder.assert_cards_freed_then_closed(1)


def test_waits_on_a_closed_reader_raise() -> None:
    reader = pasori.open(COMMUTER)
    card = reader.poll(0x0003)
    assert card is not None
    reader.close()
    for call in (reader.wait, card.wait_removed, lambda: next(reader.watch())):
        with pytest.raises(pasori.Error, match="^the (card's )?reader is closed$"):
            call()
    reader.cancel()  # does nothing


def test_watch_gives_each_card_once_and_waits_for_it_to_leave(monkeypatch) -> None:
    calls: list[str] = []
    with pasori.open(LIFTED) as reader:
        # The next card never comes to a card file: the second look for
        # one is cancelled, which ends the watch.
        record(monkeypatch, calls, lambda name, count: (
            reader.cancel() if (name, count) == ("felica_wait", 2) else None))
        cards = []
        for card in reader.watch(0x0003):
            cards.append(card.idm)
            assert len(list(card.blocks(HISTORY))) == 5  # then it leaves
    assert cards == [COMMUTER_IDM]
    assert calls == ["felica_wait", "felica_wait_removed", "felica_wait"]


def test_watch_gives_a_card_lying_still_once(monkeypatch) -> None:
    calls: list[str] = []
    with pasori.open(COMMUTER) as reader:
        record(monkeypatch, calls, lambda name, count: (
            reader.cancel() if (name, count) == ("felica_wait_removed", 3) else None))
        cards = [card.idm for card in reader.watch()]
    assert cards == [COMMUTER_IDM]
    assert calls == ["felica_wait"] + ["felica_wait_removed"] * 3


@pytest.mark.parametrize("how", ["wait", "wait_removed", "watch"])
def test_ctrl_c_ends_a_wait_and_leaves_the_reader_usable(how: str) -> None:
    assert interrupted_wait(COMMUTER, how) == expected_after_interrupt()
