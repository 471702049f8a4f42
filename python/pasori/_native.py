# SPDX-License-Identifier: MIT
"""The C library libpasori.so.1 through ctypes: loading it, the prototypes of
its calls, and the capture of its messages.

The library is found by its SONAME, as the dynamic loader finds it
(``LD_LIBRARY_PATH``, then the system's library path).  The environment
variable ``PASORI_LIBRARY`` names another file to load instead, such as a
build tree's ``libpasori.so.1``.
"""

from __future__ import annotations

import ctypes
import os
import _thread  # threading, without the modules it imports
TYPE_CHECKING = False  # typing.TYPE_CHECKING, without importing typing

if TYPE_CHECKING:
    from typing import Any, Callable, Optional

SONAME = "libpasori.so.1"

#: void (*found)(const char *name, void *context)
FOUND_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
#: void (*handler)(const char *message, void *context)
MESSAGE_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

#: The calls of libpasori 1.1 that the module needs, with their prototypes:
#: (result type, argument types).
_PROTOTYPES: dict[str, tuple[Any, list[Any]]] = {
    "pasori_open": (ctypes.c_void_p, [ctypes.c_char_p]),
    "pasori_init": (ctypes.c_int, [ctypes.c_void_p]),
    "pasori_close": (None, [ctypes.c_void_p]),
    "felica_polling": (
        ctypes.c_void_p,
        [ctypes.c_void_p, ctypes.c_uint16, ctypes.c_uint8, ctypes.c_uint8],
    ),
    "felica_read_without_encryption02": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_uint8, ctypes.c_void_p],
    ),
    "felica_get_idm": (None, [ctypes.c_void_p, ctypes.c_void_p]),
    "felica_get_pmm": (None, [ctypes.c_void_p, ctypes.c_void_p]),
    "felica_request_system_code": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint16), ctypes.c_int],
    ),
    "felica_request_service": (
        ctypes.c_int,
        [
            ctypes.c_void_p,
            ctypes.c_int,
            ctypes.POINTER(ctypes.c_uint16),
            ctypes.POINTER(ctypes.c_uint16),
        ],
    ),
    "felica_read_blocks": (
        ctypes.c_int,
        [
            ctypes.c_void_p,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.POINTER(ctypes.c_uint16),
            ctypes.c_void_p,
        ],
    ),
    "pasori_list": (ctypes.c_int, [FOUND_CALLBACK, ctypes.c_void_p]),
    "pasori_set_message_handler": (None, [MESSAGE_HANDLER, ctypes.c_void_p]),
}


def _load() -> ctypes.CDLL:
    """Loads the library, and checks that it has every call of version 1.1."""
    path = os.environ.get("PASORI_LIBRARY") or SONAME
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(
            f"pasori: cannot load {path}: {error} (install libpasori1, or name "
            "another build of the library with PASORI_LIBRARY=FILE or its "
            "folder with LD_LIBRARY_PATH)"
        ) from error
    for name, (result, arguments) in _PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise ImportError(
                f"pasori: {path} has no {name}: libpasori 1.1.0 or later is needed"
            ) from None
        function.restype = result
        function.argtypes = arguments
    return library


class Api:
    """The calls the module makes: the library's, and libc's ``free``.

    One instance, ``api``, serves the whole module.  Its attributes are plain
    callables, so that a test may stand a recording wrapper in for one.
    """

    def __init__(self, library: ctypes.CDLL) -> None:
        self.library = library
        for name in _PROTOTYPES:
            setattr(self, name, getattr(library, name))
        # The process's own free, as the library's malloc is the process's:
        # looked up globally, so that a sanitizer's allocator, when one is
        # loaded first, is the one that frees.
        free = ctypes.CDLL(None).free
        free.restype = None
        free.argtypes = [ctypes.c_void_p]
        self.free: Callable[[int], None] = free


api = Api(_load())


class _Messages(_thread._local):
    """The messages the library gave in this thread since the last take()."""

    def __init__(self) -> None:
        self.lines: list[str] = []


_messages = _Messages()


@MESSAGE_HANDLER
def _on_message(message: Optional[bytes], _context: Optional[int]) -> None:
    _messages.lines.append(
        message.decode("utf-8", "replace") if message is not None else ""
    )


def take_messages() -> list[str]:
    """The library's messages since the last call, in this thread, and forgets them."""
    lines = _messages.lines
    _messages.lines = []
    return lines


# From now on the library's lines go to _on_message, not to standard error.
# The handler is one for the whole process: a program that sets another one
# through the library takes the messages away from this module.
api.pasori_set_message_handler(_on_message, None)
