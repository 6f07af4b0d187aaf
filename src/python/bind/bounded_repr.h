#pragma once
// A value's repr() for a message, bounded: for a value whose repr() is at most `length`
// characters, exactly that text; for a longer one, its first `length` characters followed by
// "...". Building it costs about `length` steps, whatever the value stands for: repr() itself
// writes every use of a shared part again, so a few objects (a list of lists doubled 24 times)
// would make a text of a hundred megabytes, and a set of ten million numbers one of eighty.
//
// What it walks itself, writing each text as repr() does and stopping where the text reaches
// `length`: list, tuple, dict, set and frozenset, and their subclasses that keep the base's
// repr; collections.deque (and subclasses keeping its repr), whose repr is that of its items;
// collections.UserList, UserDict and UserString (and subclasses keeping their repr), whose repr
// is that of their `data`; a mapping proxy, through its mapping; the views of a dict (and of an
// OrderedDict), dict_keys, dict_values and dict_items, through the dict; bytearray and
// array.array (and subclasses keeping their repr), through the buffer protocol or by position.
// A str or bytes value is written from its first `length` characters (or bytes), quoted as
// repr() quotes the whole; what chooses the quotes (whether a text holds a ' or a ") is the one
// look at the whole, a scan that allocates nothing. Self-containing values read "[...]", "{...}",
// "(...)", or "..." for a dict view, as repr() reads them (the containers being written are
// marked with Py_ReprEnter, so a repr() called inside sees them too), and nesting deeper than
// the recursion limit raises RecursionError as repr() does.
//
// Any other object is a leaf: its own repr() is called and at most what fits is kept. That is
// safe for the types whose repr() is as large as the object (numbers, a memoryview's "<memory at
// 0x...>", and the default "<X object at 0x...>"), and it is what the message needs from an
// object of the caller's own class, whose text only its class knows. Such a repr() is the
// caller's code and costs what its class makes it cost: one that writes the whole of a large
// structure it holds is written whole before it is cut. The walk reaches a leaf only while the
// text has room, so at most about `length` leaves are asked.
//
// A failure of a repr() called (an exception raised by a __repr__, or ValueError for an int
// past the interpreter's limit of digits) is the result, as repr() would raise it.

#include <Python.h>

#include <cstddef>
#include <string>

#include "python/bind/error.h"

namespace tev::bind {

// UTF-8; `length` in characters (code points).
Result<std::string> bounded_repr(PyObject* value, std::size_t length);

}  // namespace tev::bind
