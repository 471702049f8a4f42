# SPDX-License-Identifier: MIT
"""The one exception of the package, apart from the module that raises it
most, so that the library's loader can raise it too."""


class Error(OSError):
    """A failure of the library, the reader or the card.

    ``str()`` of it is the library's own reason when the library gave one
    (a card file that cannot be used, a reader that cannot be opened, a
    command that a reader cannot carry), else what failed; a call that the
    loaded library is too old to have says which version brought it.
    """


# Shown, in tracebacks and help(), as what callers catch: pasori.Error.
Error.__module__ = "pasori"
