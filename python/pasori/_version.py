# SPDX-License-Identifier: MIT
"""The package's version, from one place: the package's metadata once it is
installed, else the pyproject.toml beside it in a source tree."""

from __future__ import annotations

import os
import re

_PYPROJECT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          "pyproject.toml")


def _from_pyproject(path: str) -> str | None:
    """The version in the [project] table of PATH, or None."""
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except OSError:
        return None
    table = re.search(r"^\[project\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if table is None or not re.search(r'^name\s*=\s*"pasori"\s*$', table.group(1), re.M):
        return None
    version = re.search(r'^version\s*=\s*"([^"]+)"\s*$', table.group(1), re.M)
    return None if version is None else version.group(1)


def version() -> str:
    """The version of this copy of the package, or "unknown"."""
    # A source tree's own file first: there, an installed copy elsewhere on
    # the path would otherwise lend its metadata to this one.
    found = _from_pyproject(_PYPROJECT)
    if found is not None:
        return found
    from importlib import metadata

    try:
        return metadata.version("pasori")
    except metadata.PackageNotFoundError:
        return "unknown"
