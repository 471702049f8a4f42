# SPDX-License-Identifier: MIT
"""The C library libpasori.so.1 through ctypes: loading it, the prototypes of
its calls, and the capture of its messages.

The library is found by its SONAME, as the dynamic loader finds it
(``LD_LIBRARY_PATH``, then the system's library path).  The environment
variable ``PASORI_LIBRARY`` names another file to load instead, such as a
build tree's ``libpasori.so.1``.

The calls of libpasori 1.0 and 1.1 are bound at import: without one of them
the import fails.  Later calls are bound at their first use, so that the
module works with any libpasori 1.1, and a call that the loaded library
lacks raises :class:`pasori.Error` naming the version that brought it.
"""

from __future__ import annotations

import ctypes
import os
import _thread  # threading, without the modules it imports
TYPE_CHECKING = False  # typing.TYPE_CHECKING, without importing typing

from ._error import Error

if TYPE_CHECKING:
    from typing import Any, Callable, Optional

SONAME = "libpasori.so.1"

#: void (*found)(const char *name, void *context)
FOUND_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
#: void (*handler)(const char *message, void *context)
MESSAGE_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

# The C types of the prototypes, by what they carry.
_handle = ctypes.c_void_p  # pasori *, felica *
_buffer = ctypes.c_void_p  # uint8_t *
_text = ctypes.c_char_p  # const char *
_int = ctypes.c_int
_u8 = ctypes.c_uint8
_u16 = ctypes.c_uint16
_u16s = ctypes.POINTER(ctypes.c_uint16)

#: The calls of the library by the version that brought them, each
#: ``"name": (result type, [argument types])`` on a line of its own.
PROTOTYPES: dict[str, dict[str, tuple[Any, list[Any]]]] = {
    "1.0": {
        "pasori_open": (_handle, [_text]),
        "pasori_init": (_int, [_handle]),
        "pasori_close": (None, [_handle]),
        "felica_polling": (_handle, [_handle, _u16, _u8, _u8]),
        "felica_read_without_encryption02": (_int, [_handle, _int, _int, _u8, _buffer]),
    },
    "1.1": {
        "felica_get_idm": (None, [_handle, _buffer]),
        "felica_get_pmm": (None, [_handle, _buffer]),
        "felica_request_system_code": (_int, [_handle, _u16s, _int]),
        "felica_request_service": (_int, [_handle, _int, _u16s, _u16s]),
        "felica_read_blocks": (_int, [_handle, _int, _int, _u16s, _buffer]),
        "pasori_list": (_int, [FOUND_CALLBACK, _handle]),
        "pasori_set_message_handler": (None, [MESSAGE_HANDLER, _handle]),
    },
    "1.2": {
        "felica_wait": (_handle, [_handle, _u16, _int]),
        "felica_wait_removed": (_int, [_handle, _handle, _int]),
        "pasori_cancel": (None, [_handle]),
        "pasori_version": (_text, []),
    },
}

#: The versions whose calls the module needs to load at all.
REQUIRED = ("1.0", "1.1")

#: The version that brought each call bound at its first use.
_LATER = {name: version for version, calls in PROTOTYPES.items()
          if version not in REQUIRED for name in calls}


def _bind(library: ctypes.CDLL, name: str, version: str) -> Optional[Any]:
    """The library's call NAME with its prototype, or None when it has none."""
    try:
        function = getattr(library, name)
    except AttributeError:
        return None
    function.restype, function.argtypes = PROTOTYPES[version][name]
    return function


def _load() -> ctypes.CDLL:
    """Loads the library, and checks that it has every call of version 1.1."""
    path = os.environ.get("PASORI_LIBRARY") or SONAME
    try:
        library = ctypes.CDLL(path, use_errno=True)
    except OSError as error:
        raise ImportError(
            f"pasori: cannot load {path}: {error} (install libpasori1, or name "
            "another build of the library with PASORI_LIBRARY=FILE or its "
            "folder with LD_LIBRARY_PATH)"
        ) from None  # the message holds the cause
    for version in REQUIRED:
        for name in PROTOTYPES[version]:
            if _bind(library, name, version) is None:
                raise ImportError(
                    f"pasori: {path} has no {name}: libpasori 1.1.0 or later is needed"
                )
    return library


class _DlInfo(ctypes.Structure):
    """dladdr's Dl_info."""

    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _file_of(library: ctypes.CDLL) -> str:
    """The file that the loader took for LIBRARY, as it names it."""
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except AttributeError:  # a libc that keeps it in libdl
        return str(library._name)
    dladdr.restype = ctypes.c_int
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    info = _DlInfo()
    address = ctypes.cast(library.pasori_open, ctypes.c_void_p)
    if dladdr(address, ctypes.byref(info)) == 0 or not info.dli_fname:
        return str(library._name)
    return os.fsdecode(info.dli_fname)


def _missing(name: str, version: str, path: str) -> Callable[..., Any]:
    """A stand-in for call NAME of VERSION, which the library at PATH lacks."""

    def missing(*_arguments: object) -> Any:
        raise Error(f"{name} needs libpasori {version} or later, and {path} "
                    "is older")

    missing.__name__ = name
    return missing


class Api:
    """The calls the module makes: the library's, and libc's ``free``.

    One instance, ``api``, serves the whole module.  Its attributes are plain
    callables, so that a test may stand a recording wrapper in for one.
    """

    def __init__(self, library: ctypes.CDLL) -> None:
        self.library = library
        #: The library's file, as the loader found it.
        self.path = _file_of(library)
        for version in REQUIRED:
            for name in PROTOTYPES[version]:
                setattr(self, name, getattr(library, name))
        # The process's own free, as the library's malloc is the process's:
        # looked up globally, so that a sanitizer's allocator, when one is
        # loaded first, is the one that frees.
        free = ctypes.CDLL(None).free
        free.restype = None
        free.argtypes = [ctypes.c_void_p]
        self.free: Callable[[int], None] = free

    def __getattr__(self, name: str) -> Any:
        """Binds a call newer than 1.1 at its first use: the library's own,
        or, when the library lacks it, one that raises :class:`Error`."""
        version = _LATER.get(name)
        if version is None:
            raise AttributeError(name)
        function = _bind(self.library, name, version)
        if function is None:
            function = _missing(name, version, self.path)
        # An attribute now: later uses find it without coming here.
        setattr(self, name, function)
        return function

    def has(self, name: str) -> bool:
        """Whether the loaded library has call NAME."""
        return hasattr(self.library, name)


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


# From now on the library's lines go to _on_message, not to standard error:
# every line of the library in this process, those of calls that C code in
# it makes included.  The handler is one for the whole process: a program
# that sets another one through the library takes the messages away from
# this module.
api.pasori_set_message_handler(_on_message, None)
