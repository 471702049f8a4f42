# SPDX-License-Identifier: MIT
"""Card handles are freed exactly once, always before their reader closes:
on close, at the end of a with block that raised, in whatever order the
garbage collector takes them, and at interpreter exit."""

from __future__ import annotations

import gc

import pytest

import pasori
from conftest import COMMUTER, Recorder, run_python

HISTORY = 0x090F

CARD_CALLS = [
    lambda c: c.read(HISTORY, 0),
    lambda c: c.read_blocks(HISTORY, [0]),
    lambda c: c.system_codes(),
    lambda c: c.key_versions([HISTORY]),
    lambda c: next(c.blocks(HISTORY)),
]


def poll(reader: pasori.Reader) -> pasori.Card:
    card = reader.poll(0x0003)
    assert card is not None
    return card


def test_close_frees_live_cards_first(recorder: Recorder) -> None:
    reader = pasori.open(COMMUTER)
    cards = [poll(reader), poll(reader)]
    reader.close()
    recorder.assert_cards_freed_then_closed(2)
    for card in cards:
        for call in CARD_CALLS:
            with pytest.raises(pasori.Error, match="^the card's reader is closed$"):
                call(card)
    reader.close()
    del cards
    gc.collect()
    recorder.assert_cards_freed_then_closed(2)


def test_a_card_dropped_is_freed_at_once(recorder: Recorder) -> None:
    with pasori.open(COMMUTER) as reader:
        card = poll(reader)
        del card
        assert [call for call, _ in recorder.calls] == ["free"]
    recorder.assert_cards_freed_then_closed(1)


def test_an_exception_inside_with(recorder: Recorder) -> None:
    with pytest.raises(RuntimeError):
        with pasori.open(COMMUTER) as reader:
            card = poll(reader)
            raise RuntimeError("inside")
    recorder.assert_cards_freed_then_closed(1)
    with pytest.raises(pasori.Error):
        card.read(HISTORY, 0)


@pytest.mark.parametrize("order", ["reader first", "card first", "in a cycle"])
def test_garbage_collection_frees_cards_before_readers(recorder: Recorder,
                                                       order: str) -> None:
    reader = pasori.open(COMMUTER)
    card = poll(reader)
    if order == "in a cycle":
        # Collected together: the collector may finalise the reader first.
        reader.cycle = [card, reader]  # type: ignore[attr-defined]
        card.cycle = [reader, card]  # type: ignore[attr-defined]
        del reader, card
        assert recorder.calls == []
        gc.collect()
    elif order == "reader first":
        del reader
        assert recorder.calls == []  # the card holds its reader
        del card
    else:
        del card
        del reader
    recorder.assert_cards_freed_then_closed(1)


EXIT_SCRIPT = """
import os, sys
import pasori
from pasori._native import api

free, close = api.free, api.pasori_close
def recorded_free(handle):
    os.write(1, b"free\\n")
    free(handle)
def recorded_close(handle):
    os.write(1, b"close\\n")
    close(handle)
api.free, api.pasori_close = recorded_free, recorded_close

reader = pasori.open(sys.argv[1])
card = reader.poll(3)
looped = reader.poll(3)
looped.loop = [looped, reader]
"""


def test_interpreter_exit_frees_cards_then_closes() -> None:
    run = run_python("-c", EXIT_SCRIPT, COMMUTER)
    assert (run.stdout, run.stderr, run.returncode) == (b"free\nfree\nclose\n", b"", 0)
