"""Expecting an exception with one exact message, the form most of these tests check."""

from contextlib import contextmanager

import pytest


@contextmanager
def raises_exactly(exception, message):
    """The block raises `exception` whose text is exactly `message`."""
    with pytest.raises(exception) as info:
        yield info
    assert str(info.value) == message


@contextmanager
def raises_with_args(exception, message):
    """The block raises `exception` carrying exactly one argument, `message`."""
    with pytest.raises(exception) as info:
        yield info
    assert info.value.args == (message,)
