# SPDX-License-Identifier: MIT
"""The module as a whole: what callers cannot build, what help() shows, the
one version, the library it binds (an older one included), and
``python3 -m pasori``."""

from __future__ import annotations

import json
import os
import pydoc
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import pasori
from conftest import COMMUTER, TEST_DATA, TOP, run_python, run_python_into
from pasori._native import PROTOTYPES, api


@pytest.mark.parametrize("build, message", [
    ("pasori.Reader(12345, 'x').poll()",
     "pasori.Reader is not built directly: pasori.open(NAME) opens a reader"),
    ("pasori.Reader(handle=12345, name='x')",
     "pasori.Reader is not built directly: pasori.open(NAME) opens a reader"),
    ("pasori.Reader()",
     "pasori.Reader is not built directly: pasori.open(NAME) opens a reader"),
    ("pasori.Card(pasori.open(sys.argv[1]), 12345, bytes(8), bytes(8)).read(0x090F, 0)",
     "pasori.Card is not built directly: Reader.poll() and Reader.wait() find cards"),
])
def test_readers_and_cards_are_not_built_from_raw_values(build: str, message: str) -> None:
    # In a process of its own: a handle taken as it stands would crash it.
    run = run_python("-c", f"import sys, pasori\n{build}", COMMUTER)
    assert run.returncode == 1
    assert run.stdout == b""
    assert run.stderr.decode().endswith(f"\nTypeError: {message}\n")
    assert "Exception ignored" not in run.stderr.decode()


def test_help_shows_the_interface() -> None:
    text = pydoc.plain(pydoc.render_doc(pasori))
    for shown in ("class Reader", "class Card", "class Error", "poll(", "wait(",
                  "wait_removed(", "watch(", "cancel(", "read_blocks(",
                  "open(name", "readers()", "message lines for the whole"):
        assert shown in text, shown
    # The constructors say who makes readers and cards.
    assert "as :func:`open` returns it" in pasori.Reader.__doc__
    assert "as :meth:`Reader.poll`" in pasori.Card.__doc__


def test_the_version_is_the_source_trees_then_the_installed_metadata(
        tmp_path: Path) -> None:
    pyproject = (TOP / "python" / "pyproject.toml").read_text()
    assert f'\nversion = "{pasori.__version__}"\n' in pyproject
    # Installed: no pyproject.toml beside the package, its metadata instead.
    site = tmp_path / "site"
    shutil.copytree(Path(pasori.__file__).parent, site / "pasori")
    metadata = site / "pasori-9.8.7.dist-info" / "METADATA"
    metadata.parent.mkdir()
    metadata.write_text("Metadata-Version: 2.1\nName: pasori\nVersion: 9.8.7\n")
    env = dict(os.environ, PYTHONPATH=str(site))
    run = subprocess.run([sys.executable, "-c", "import pasori; print(pasori.__version__)"],
                         capture_output=True, env=env, timeout=60, check=False)
    assert (run.stdout, run.stderr, run.returncode) == (b"9.8.7\n", b"", 0)


def test_every_call_of_the_library_is_bound_under_its_version() -> None:
    """Each call that exports.map gives a version node is in the table under
    that version, so that the module names the right one when it is missing
    (scripts/check-api holds the table against the header too)."""
    exports = (TOP / "libpasori" / "exports.map").read_text()
    nodes = re.findall(r"PASORI_(\d+\.\d+) \{(.*?)\}", exports, re.S)
    assert [version for version, _ in nodes][:2] == ["1.0", "1.1"]
    for version, calls in nodes:
        for name in re.findall(r"(\w+);", calls):
            assert name in PROTOTYPES.get(version, {}), (version, name)


# Stands a library of an older version in for the real one: the real file,
# loaded by the real loader, with the calls newer than VERSION hidden.
OLDER_LIBRARY = """
import ctypes, json, runpy, sys
keep = sys.argv[1].split(",")
hidden = {name for version, calls in PROTOTYPES.items() if version not in keep
          for name in calls} | set(sys.argv[2:])

class Older(ctypes.CDLL):
    def __getattr__(self, name):
        if name in hidden:
            raise AttributeError(name)
        return super().__getattr__(name)

ctypes.CDLL = Older
"""

ON_LIBPASORI_1_1 = """
import pasori
from pasori._native import api
results = {"path": api.path}
def outcome(name, call):
    try:
        results[name] = repr(call())
    except pasori.Error as error:
        results[name] = str(error)
with pasori.open(sys.argv[3]) as reader:
    card = reader.poll(0x0003)
    outcome("poll", lambda: card.idm.hex())
    outcome("wait", lambda: reader.wait(0x0003, timeout=0))
    outcome("wait_removed", lambda: card.wait_removed(timeout=0))
    outcome("cancel", reader.cancel)
    outcome("watch", lambda: next(reader.watch()))
    outcome("read after", lambda: card.read(0x090F, 0).hex())
print(json.dumps(results))
"""


def older_library_script(body: str) -> str:
    table = "PROTOTYPES = " + repr({v: list(c) for v, c in PROTOTYPES.items()})
    return table + OLDER_LIBRARY + body


def first_history_block() -> str:
    line = (TEST_DATA / "list_card.out").read_text().splitlines()[0]
    return line.split(":", 1)[1].replace(" ", "").lower()


def test_libpasori_1_1_serves_all_but_the_later_calls() -> None:
    run = run_python("-c", older_library_script(ON_LIBPASORI_1_1), "1.0,1.1", "",
                     COMMUTER)
    assert (run.stderr, run.returncode) == (b"", 0)
    results = json.loads(run.stdout)
    path = results.pop("path")
    assert Path(path).name.startswith("libpasori.so")
    assert results == {
        "poll": "'01010a108e1b623c'",
        "wait": f"felica_wait needs libpasori 1.2 or later, and {path} is older",
        "wait_removed": f"felica_wait_removed needs libpasori 1.2 or later, and {path} is older",
        "cancel": f"pasori_cancel needs libpasori 1.2 or later, and {path} is older",
        "watch": f"felica_wait needs libpasori 1.2 or later, and {path} is older",
        "read after": repr(first_history_block()),
    }


def test_a_library_without_a_call_of_1_1_fails_the_import() -> None:
    run = run_python("-c", older_library_script("import pasori"), "1.0,1.1",
                     "pasori_list")
    assert run.returncode == 1
    assert re.search(rb"\nImportError: pasori: \S+ has no pasori_list: "
                     rb"libpasori 1\.1\.0 or later is needed\n$", run.stderr)


def test_python_m_pasori_on_a_card_file_reader_search() -> None:
    run = run_python("-m", "pasori")
    assert (run.stderr, run.returncode) == (b"", 0)
    lines = run.stdout.decode().splitlines()
    package = Path(pasori.__file__).parent
    assert lines[0] == f"pasori {pasori.__version__} ({package})"
    version = (os.fsdecode(api.pasori_version()) if api.has("pasori_version")
               else "1.1 or older")
    assert lines[1] == f"libpasori {version} ({api.path})"
    assert lines[2].startswith("readers:")


def test_python_m_pasori_on_libpasori_1_1() -> None:
    body = "runpy.run_module('pasori', run_name='__main__')"
    run = run_python("-c", older_library_script(body), "1.0,1.1", "")
    assert (run.stderr, run.returncode) == (b"", 0)
    assert re.match(r"libpasori 1\.1 or older \(\S+libpasori\.so[.0-9]*\)$",
                    run.stdout.decode().splitlines()[1])


def test_python_m_pasori_without_the_library(tmp_path: Path) -> None:
    env = dict(os.environ, PASORI_LIBRARY=str(tmp_path / "libpasori.so.1"))
    run = run_python("-m", "pasori", env=env)
    assert run.returncode == 1 and run.stdout == b""
    assert run.stderr.decode().endswith(
        f"ImportError: pasori: cannot load {tmp_path}/libpasori.so.1: "
        f"{tmp_path}/libpasori.so.1: cannot open shared object file: No such file "
        "or directory (install libpasori1, or name another build of the library "
        "with PASORI_LIBRARY=FILE or its folder with LD_LIBRARY_PATH)\n")


@pytest.mark.parametrize("name, shown", [
    ("plain:SONY RC-S300/P (0201504) 00 00", "plain:SONY RC-S300/P (0201504) 00 00"),
    ("Evil\x1b]0;pwned\x07\x1b[31m", "Evil\\x1B]0;pwned\\x07\\x1B[31m"),
    ("c1\x9b\x85 bidi\u202e\u2066 del\x7f", "c1\\u009B\\u0085 bidi\\u202E\\u2066 del\\x7F"),
    (os.fsdecode(b"bad\xff\xc3"), "bad\\xFF\\xC3"),
    ("日本語 ok", "日本語 ok"),
])
def test_python_m_pasori_escapes_reader_names(name: str, shown: str) -> None:
    from pasori.__main__ import shown as shown_by_main
    assert shown_by_main(name) == shown


def test_python_m_pasori_on_a_closed_pipe_and_a_full_disk() -> None:
    assert run_python_into("closed pipe", "-m", "pasori") == (b"", 1)
    if os.path.exists("/dev/full"):
        assert run_python_into("/dev/full", "-m", "pasori") == (
            b"pasori: write error: No space left on device\n", 1)
