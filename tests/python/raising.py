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


@contextmanager
def raises_exact_type(exception, message=None):
    """The block raises `exception` itself, not a subclass, and, for the table rows that pin
    one, with exactly the text `message`."""
    with pytest.raises(exception) as info:
        yield info
    assert type(info.value) is exception
    if message is not None:
        assert str(info.value) == message
