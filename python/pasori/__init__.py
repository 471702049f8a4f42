# SPDX-License-Identifier: MIT
"""Contactless FeliCa readers and cards, through the C library libpasori.

Every reader family that libpasori reaches is reached the same way: PC/SC
readers such as Sony's RC-S300, the Sony RC-S380, PN53x readers through
libnfc, and card files that stand for a reader with a card on it::

    import pasori

    with pasori.open("pcsc") as reader:
        card = reader.poll(0x0003)
        if card is not None:
            print(card.idm.hex())
            for block in card.blocks(0x090F):
                print(block.hex())

Every failure raises :class:`Error`, whose text is the library's own reason
when it gave one; arguments out of range raise :class:`ValueError` before
anything is sent.  A line that the library writes for a call that did not
fail (such as a reader refusing a command) goes to the ``pasori`` logger as
a warning.

The library is ``libpasori.so.1``, found as the dynamic loader finds it; the
environment variable ``PASORI_LIBRARY`` names another file to load instead,
and ``LD_LIBRARY_PATH`` another folder to look in first.  Calls that came
after libpasori 1.1 (the waits of 1.2) raise :class:`Error` naming the
version they need when the library loaded is older.

Waiting for cards (libpasori 1.2): :meth:`Reader.wait` until a card is laid
on the reader, :meth:`Card.wait_removed` until it is taken away,
:meth:`Reader.watch` for each card in turn, :meth:`Reader.cancel` from
another thread.  Ctrl-C ends a wait within about a tenth of a second as
:exc:`KeyboardInterrupt`, and leaves the reader usable::

    with pasori.open("pcsc") as reader:
        for card in reader.watch():
            print(card.idm.hex())

Importing the module takes over the library's message lines for the whole
process: from then on every line that libpasori would write to standard
error, those of calls that C code in the same process makes included, comes
to this module (see above) and no longer to standard error.

Readers and cards are made by :func:`open`, :meth:`Reader.poll` and
:meth:`Reader.wait`, never built directly.
"""

from __future__ import annotations

import atexit
import ctypes
import errno
import operator
import os
import _thread  # threading, without the modules it imports
import time
import weakref
TYPE_CHECKING = False  # typing.TYPE_CHECKING, without importing typing

from ._error import Error
from ._native import FOUND_CALLBACK, api, take_messages

if TYPE_CHECKING:  # typing and logging cost import time: imported when used
    from typing import Callable, Iterator, Optional, Sequence, TypeVar

    _Result = TypeVar("_Result")

__all__ = ["Card", "Error", "Reader", "open", "readers"]


def __getattr__(name: str) -> str:
    """``__version__``, read at its first use: the metadata costs import time."""
    if name == "__version__":
        from ._version import version

        globals()["__version__"] = found = version()
        return found
    raise AttributeError(f"module 'pasori' has no attribute {name!r}")


#: Size in bytes of one FeliCa block.
BLOCK_SIZE = 16
#: The most blocks that one Read Without Encryption answer holds.
MAX_BLOCKS = 15
#: The most nodes that one Request Service asks about.
MAX_NODES = 32
#: The longest that a wait stays in the library at a time, in milliseconds:
#: Python runs its signal handlers (Ctrl-C) only between such calls.
WAIT_SLICE_MS = 100


def _run(function: Callable[..., _Result], *arguments: object) -> _Result:
    """Calls a function of the library with no stale message left over."""
    _warn(take_messages())
    return function(*arguments)


def _warn(lines: list[str]) -> None:
    """Gives the library's lines of a call that did not fail to the logger."""
    if lines:
        import logging

        for line in lines:
            logging.getLogger("pasori").warning("%s", line)


def _failure(what: str) -> Error:
    """The Error of a call that failed: the library's lines, else WHAT."""
    lines = take_messages()
    return Error("; ".join(lines) if lines else what)


def _in_range(what: str, value: int, high: int) -> int:
    value = operator.index(value)
    if not 0 <= value <= high:
        raise ValueError(f"{what} {value} is out of range (0 to {high:#x})")
    return value


def _u16_array(what: str, values: Sequence[int], most: int) -> ctypes.Array[ctypes.c_uint16]:
    values = [_in_range(what, value, 0xFFFF) for value in values]
    if not 1 <= len(values) <= most:
        raise ValueError(f"{len(values)} {what}s: 1 to {most} are taken")
    return (ctypes.c_uint16 * len(values))(*values)


# The readers that are open, closed at interpreter exit if still open.
_open_readers: "weakref.WeakSet[Reader]" = weakref.WeakSet()


@atexit.register
def _close_all() -> None:
    for reader in list(_open_readers):
        reader.close()


def _wait_in_slices(attempt: Callable[[int], Optional[_Result]],
                    timeout: Optional[float]) -> Optional[_Result]:
    """Calls ATTEMPT(MILLISECONDS), a wait of the library, in slices of at
    most WAIT_SLICE_MS until it gives a result or TIMEOUT seconds (None: no
    limit) have passed; None then.  ATTEMPT gives None when its slice timed
    out and raises _Cancelled when the wait was cancelled.  Between slices
    Python runs its signal handlers, so a Ctrl-C ends the wait as
    KeyboardInterrupt."""
    if timeout is None:
        deadline = None
    else:
        if not timeout >= 0:  # NaN too
            raise ValueError(f"timeout {timeout} is not 0 or more seconds (None: no limit)")
        deadline = time.monotonic() + timeout
    while True:
        if deadline is None:
            milliseconds = WAIT_SLICE_MS
        else:
            left = deadline - time.monotonic()
            milliseconds = max(0, min(WAIT_SLICE_MS, int(left * 1000 + 0.999)))
        result = attempt(milliseconds)
        if result is not None:
            return result
        if deadline is not None and (milliseconds == 0 or time.monotonic() >= deadline):
            return None


class _Cancelled(Exception):
    """A wait of the library that Reader.cancel() ended."""


def _wait_failed(what: str) -> None:
    """After a wait of the library that failed: returns when its time passed,
    raises _Cancelled when it was cancelled, else the Error of WHAT."""
    number = ctypes.get_errno()
    if number == errno.ETIMEDOUT:
        _warn(take_messages())
        return
    if number == errno.ECANCELED:
        _warn(take_messages())
        raise _Cancelled
    raise _failure(f"{what} failed: {os.strerror(number)}")


def _private(what: str, made_by: str) -> Callable[..., None]:
    """An __init__ that refuses to build WHAT, which MADE_BY alone makes."""

    def __init__(self: object, *_arguments: object, **_keywords: object) -> None:
        raise TypeError(f"pasori.{what} is not built directly: {made_by}")

    return __init__


class Reader:
    """An open reader, as :func:`open` returns it (not built directly).

    A context manager: leaving the ``with`` block closes it.  Closing it
    releases every card that it found first; such a card raises
    :class:`Error` from then on.
    """

    __init__ = _private("Reader", "pasori.open(NAME) opens a reader")

    # What a Reader that was never opened has: it is closed.
    _handle: Optional[int] = None
    _name: Optional[str] = None

    @classmethod
    def _opened(cls, handle: int, name: Optional[str]) -> Reader:
        """The Reader of HANDLE, a reader that pasori_open opened as NAME."""
        self = object.__new__(cls)
        self._handle = handle
        self._name = name
        # Held over every call that uses the reader or one of its cards, so
        # that no close comes in between; a wait holds it a slice at a time.
        self._lock = _thread.RLock()
        # Held while the handle is taken for pasori_cancel, which does not
        # wait for the lock above; close() frees the handle under it.
        self._cancel_lock = _thread.allocate_lock()
        # How many waits are in progress on the reader, in any thread.
        self._waits = 0
        # The handles of the cards not yet released.  Held here, apart from
        # the cards, so that closing frees them first even when the garbage
        # collector finalises a reader before the cards that refer to it.
        self._cards: set[_CardHandle] = set()
        _open_readers.add(self)
        return self

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "open"
        return f"<pasori.Reader {self._name!r} {state}>"

    def __enter__(self) -> Reader:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """Whether the reader is closed."""
        return self._handle is None

    def _live(self) -> int:
        if self._handle is None:
            raise Error("the reader is closed")
        return self._handle

    def _card(self, handle: int) -> Card:
        """The Card of HANDLE, a card that the library found on this reader.
        Under the reader's lock."""
        # Kept first, so that close() frees it even when a Ctrl-C comes
        # before the Card is made.
        box = _CardHandle(handle)
        self._cards.add(box)
        idm = (ctypes.c_uint8 * 8)()
        pmm = (ctypes.c_uint8 * 8)()
        api.felica_get_idm(handle, idm)
        api.felica_get_pmm(handle, pmm)
        return Card._found(self, box, bytes(idm), bytes(pmm))

    def poll(self, system_code: int = 0xFFFF, request_code: int = 0,
             time_slot: int = 0) -> Optional[Card]:
        """One FeliCa Polling for SYSTEM_CODE (0xFF in a byte matches any value).

        REQUEST_CODE and TIME_SLOT are the Polling command's own fields.
        Returns the card that answered, or None when none did.
        """
        system_code = _in_range("system code", system_code, 0xFFFF)
        request_code = _in_range("request code", request_code, 0xFF)
        time_slot = _in_range("time slot", time_slot, 0xFF)
        with self._lock:
            handle = _run(api.felica_polling, self._live(), system_code,
                          request_code, time_slot)
            if not handle:
                _warn(take_messages())
                return None
            card = self._card(handle)
        _warn(take_messages())
        return card

    def wait(self, system_code: int = 0xFFFF,
             timeout: Optional[float] = None) -> Optional[Card]:
        """Waits until a card answers a Polling for SYSTEM_CODE (0xFFFF: any
        card) and returns it, as :meth:`poll` does.

        TIMEOUT is the most seconds to wait (None: no limit; 0: one Polling).
        Returns None when the time has passed, or when :meth:`cancel` ended
        the wait.  Raises :class:`Error` when the reader fails or goes away.
        Ctrl-C ends the wait as KeyboardInterrupt, and the reader stays
        usable.  Needs libpasori 1.2.
        """
        system_code = _in_range("system code", system_code, 0xFFFF)
        wait = api.felica_wait

        def attempt(milliseconds: int) -> Optional[Card]:
            handle = _run(wait, self._live(), system_code, milliseconds)
            if handle:
                return self._card(handle)
            _wait_failed("waiting for a card")
            return None

        card = self._waited(attempt, timeout)
        _warn(take_messages())
        return card

    def _waited(self, attempt: Callable[[int], Optional[_Result]],
                timeout: Optional[float]) -> Optional[_Result]:
        """_wait_in_slices(ATTEMPT, TIMEOUT), each slice under the reader's
        lock, as a wait that cancel() and close() end: None then."""
        self._live()

        def one_slice(milliseconds: int) -> Optional[_Result]:
            with self._lock:
                if self._handle is None:  # closed by another thread meanwhile
                    raise _Cancelled
                return attempt(milliseconds)

        # Between its slices, other threads use the reader and release its
        # cards, as the garbage collector does at any time.
        with self._lock:
            self._waits += 1
        try:
            return _wait_in_slices(one_slice, timeout)
        except _Cancelled:
            return None
        finally:
            with self._lock:
                self._waits -= 1

    def watch(self, system_code: int = 0xFFFF) -> Iterator[Card]:
        """Yields each card that is laid on the reader and answers a Polling
        for SYSTEM_CODE, once per touch: after yielding a card it waits for
        that card to leave before it looks for the next.

        Ends when :meth:`cancel` or :meth:`close` ends one of its waits; raises
        :class:`Error` when the reader fails or goes away.  Ctrl-C ends it
        as KeyboardInterrupt.  Needs libpasori 1.2.
        """
        system_code = _in_range("system code", system_code, 0xFFFF)
        while True:
            card = self.wait(system_code)
            if card is None:
                return
            yield card
            if not card.wait_removed():
                return
            del card  # released as soon as the caller lets it go too

    def cancel(self) -> None:
        """Ends a wait in progress on this reader at once (it returns None,
        or False), or, with none in progress, the next wait that begins.

        Safe to call from any thread, while another one waits; does nothing
        on a closed reader.  Needs libpasori 1.2.
        """
        cancel = api.pasori_cancel
        with self._cancel_lock:
            if self._handle is not None:
                cancel(self._handle)

    def close(self) -> None:
        """Releases the reader's cards, then closes the reader.  Idempotent.

        A wait in progress in another thread is ended first, as by
        :meth:`cancel`.
        """
        if self._handle is None:
            return
        if self._waits:
            self.cancel()  # rather than wait for the slice to end
        with self._lock:
            if self._handle is None:
                return
            for box in list(self._cards):
                self._release(box)
            with self._cancel_lock:
                handle, self._handle = self._handle, None
            _open_readers.discard(self)
            _run(api.pasori_close, handle)
        _warn(take_messages())

    def _release(self, box: _CardHandle) -> None:
        """Frees a card's handle, once."""
        with self._lock:
            if box.value is not None:
                handle, box.value = box.value, None
                self._cards.discard(box)
                api.free(handle)


class _CardHandle:
    """A card's handle from felica_polling, None once freed."""

    __slots__ = ("value",)

    def __init__(self, value: Optional[int]) -> None:
        self.value: Optional[int] = value


class Card:
    """A FeliCa card that answered a reader's Polling, as :meth:`Reader.poll`
    and :meth:`Reader.wait` return it (not built directly).

    ``idm`` and ``pmm`` are the IDm and PMm of its answer, 8 bytes each.  The
    card is released when it is no longer referenced, or when its reader is
    closed, whichever comes first.
    """

    __init__ = _private("Card", "Reader.poll() and Reader.wait() find cards")

    # What a Card that was never found has: no reader, a released handle.
    _reader: Optional[Reader] = None
    _handle = _CardHandle(None)

    @classmethod
    def _found(cls, reader: Reader, handle: _CardHandle, idm: bytes,
               pmm: bytes) -> Card:
        """The Card of HANDLE, which READER found with IDM and PMM."""
        self = object.__new__(cls)
        # The card holds its reader, so the reader outlives it.
        self._reader = reader
        self._handle = handle
        self.idm = idm
        self.pmm = pmm
        return self

    def __repr__(self) -> str:
        idm = getattr(self, "idm", b"")
        return f"<pasori.Card idm={idm.hex().upper()}>"

    def __del__(self) -> None:
        if self._reader is not None:
            self._reader._release(self._handle)

    def _live(self) -> int:
        """The handle, to be used under the reader's lock."""
        handle = self._handle.value
        if handle is None:
            raise Error("the card's reader is closed")
        return handle

    def wait_removed(self, timeout: Optional[float] = None) -> bool:
        """Waits until the card no longer answers: taken away, or another card
        now lies on the reader.

        TIMEOUT is the most seconds to wait (None: no limit).  Returns True
        once the card has left; False when the time has passed, or when
        :meth:`Reader.cancel` ended the wait.  Raises :class:`Error` when the
        reader fails or goes away.  Ctrl-C ends the wait as
        KeyboardInterrupt, and the reader stays usable.  Needs libpasori 1.2.
        """
        wait_removed = api.felica_wait_removed
        reader = self._reader
        if reader is None:
            raise Error("the card's reader is closed")

        def attempt(milliseconds: int) -> Optional[bool]:
            if _run(wait_removed, reader._live(), self._live(), milliseconds) == 0:
                return True
            _wait_failed("waiting for the card to leave")
            return None

        left = reader._waited(attempt, timeout)
        _warn(take_messages())
        return bool(left)

    def system_codes(self) -> list[int]:
        """The card's system codes, in the card's order (Request System Code)."""
        codes = (ctypes.c_uint16 * 255)()
        with self._reader._lock:
            count = _run(api.felica_request_system_code, self._live(), codes, len(codes))
            if count < 0:
                raise _failure("Request System Code failed")
        _warn(take_messages())
        return list(codes[:count])

    def key_versions(self, nodes: Sequence[int]) -> list[Optional[int]]:
        """The key version of each area or service code in NODES (1 to 32 of
        them), None for a node that the card does not have (Request Service)."""
        codes = _u16_array("node", nodes, MAX_NODES)
        versions = (ctypes.c_uint16 * len(codes))()
        with self._reader._lock:
            if _run(api.felica_request_service, self._live(), len(codes), codes,
                    versions) != 0:
                raise _failure("Request Service failed")
        _warn(take_messages())
        return [None if version == 0xFFFF else version for version in versions]

    def _read(self, service: int, block: int) -> Optional[bytes]:
        """One block, or None when the read failed (its lines left untaken)."""
        data = (ctypes.c_uint8 * BLOCK_SIZE)()
        with self._reader._lock:
            handle = self._live()
            if block <= 0xFF:
                status = _run(api.felica_read_without_encryption02, handle,
                              service, 0, block, data)
            else:
                status = _run(api.felica_read_blocks, handle, service, 1,
                              (ctypes.c_uint16 * 1)(block), data)
        return bytes(data) if status == 0 else None

    def read(self, service: int, block: int) -> bytes:
        """Block BLOCK (0 to 0xFFFF) of service SERVICE, 16 bytes
        (one Read Without Encryption)."""
        service = _in_range("service code", service, 0xFFFF)
        block = _in_range("block", block, 0xFFFF)
        data = self._read(service, block)
        if data is None:
            raise _failure(f"reading block {block} of service {service:04X} failed")
        _warn(take_messages())
        return data

    def read_blocks(self, service: int, blocks: Sequence[int]) -> list[bytes]:
        """Blocks BLOCKS (1 to 15 of them) of service SERVICE, 16 bytes each,
        in one Read Without Encryption.  How many a card takes in one command
        is the card's own limit, often fewer than 15."""
        service = _in_range("service code", service, 0xFFFF)
        numbers = _u16_array("block", blocks, MAX_BLOCKS)
        data = (ctypes.c_uint8 * (BLOCK_SIZE * len(numbers)))()
        with self._reader._lock:
            if _run(api.felica_read_blocks, self._live(), service, len(numbers),
                    numbers, data) != 0:
                raise _failure(f"reading {len(numbers)} blocks of service "
                               f"{service:04X} failed")
        _warn(take_messages())
        raw = bytes(data)
        return [raw[at:at + BLOCK_SIZE] for at in range(0, len(raw), BLOCK_SIZE)]

    def blocks(self, service: int) -> Iterator[bytes]:
        """The blocks of service SERVICE from block 0 on, one read each, until
        a read fails (the ordinary end) or block 0xFFFF has been read."""
        service = _in_range("service code", service, 0xFFFF)
        for block in range(0x10000):
            data = self._read(service, block)
            # The failing read's lines (say, a dump that lacks the service)
            # are news, not an error.
            _warn(take_messages())
            if data is None:
                return
            yield data


def open(name: Optional[str] = None) -> Reader:  # noqa: A001 (pasori.open)
    """Opens and readies the reader that NAME designates.

    NAME is what ``suica-history`` and ``pasori_open`` take: a card file,
    ``pcsc``, ``pcsc:NAME``, ``rcs380_usb[:BUS:DEVICE]``, a libnfc connection
    string, or None for the reader that ``PASORI_READER`` names or the first
    one found.  Raises :class:`Error` with the library's reason when no reader
    can be opened.
    """
    encoded = None if name is None else os.fsencode(name)
    if encoded is not None and b"\0" in encoded:
        raise ValueError("a reader name holds no NUL character")
    handle = _run(api.pasori_open, encoded)
    if not handle:
        raise _failure(f"cannot open {name!r}" if name is not None
                       else "cannot open a reader")
    if _run(api.pasori_init, handle) != 0:
        error = _failure("cannot set the reader up")
        api.pasori_close(handle)
        _warn(take_messages())
        raise error
    _warn(take_messages())
    return Reader._opened(handle, None if name is None else os.fsdecode(name))


def readers() -> list[str]:
    """The names of the readers that the library reaches now, in the order of
    its search for a reader, as :func:`open` takes them.  Card files are not
    listed."""
    names: list[str] = []

    @FOUND_CALLBACK
    def found(name: Optional[bytes], _context: Optional[int]) -> None:
        if name is not None:
            names.append(os.fsdecode(name))

    if _run(api.pasori_list, found, None) < 0:
        raise _failure("the search for readers failed")
    _warn(take_messages())
    return names
