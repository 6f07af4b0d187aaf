"""The binding layer, driven through the test-only extension _tev_bindtest."""
import re

import pytest

import _tev_bindtest as bt
from raising import raises_exact_type, raises_exactly

ARGUMENT_ERRORS = [
    (lambda: bt.Counter(), "Counter.__new__() missing 1 required positional argument: 'label'"),
    (lambda: bt.Counter("a", 1, 2), "Counter.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: bt.Counter("a", nm="x"), "Counter.__new__() got an unexpected keyword argument 'nm'"),
    (lambda: bt.Counter("a", label="b"), "Counter.__new__() got multiple values for argument 'label'"),
    (lambda: bt.Counter(start=1), "Counter.__new__() missing 1 required positional argument: 'label'"),
    (lambda: bt.Counter("a").add(), "Counter.add() missing 1 required positional argument: 'n'"),
    (lambda: bt.Counter("a").add(1, 2), "Counter.add() takes 1 positional arguments but 2 were given"),
    (lambda: bt.Counter.parse(), "Counter.parse() missing 1 required positional argument: 'text'"),
    (lambda: bt.three(), "three() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    (lambda: bt.three("a"), "three() missing 2 required positional arguments: 'b' and 'c'"),
    (lambda: bt.three(b="b"), "three() missing 2 required positional arguments: 'a' and 'c'"),
    (lambda: bt.three("a", "b", "c", "d"), "three() takes 3 positional arguments but 4 were given"),
    (lambda: bt.take_str(), "take_str() missing 1 required positional argument: 'value'"),
    (lambda: bt.take_optional(), "take_optional() missing 1 required positional argument: 'a'"),
    (lambda: bt.take_optional("a", "b", 1, 2), "take_optional() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: bt.take_optional("a", "b", 1, 2, 3), "take_optional() takes from 1 to 3 positional arguments but 5 were given"),
    (lambda: bt.uuid_text("a", "b"), "uuid_text() takes 1 positional arguments but 2 were given"),
    (lambda: bt.take_optional("a", b="b", b2=1), "take_optional() got an unexpected keyword argument 'b2'"),
    (lambda: bt.take_optional("a", **{"\udc80": 1}), "take_optional() got an unexpected keyword argument '\udc80'"),
    # too many positional arguments is reported before a bad keyword
    (lambda: bt.three("a", "b", "c", "d", x=1), "three() takes 3 positional arguments but 4 were given"),
]


@pytest.mark.parametrize("call,message", ARGUMENT_ERRORS)
def test_argument_matching_errors(call, message):
    with raises_exactly(TypeError, message):
        call()


def test_no_argument_methods_use_cpythons_own_check():
    with raises_exactly(TypeError, "Counter.get() takes no arguments (1 given)"):
        bt.Counter("a").get(1)


def test_arguments_by_position_and_keyword():
    assert bt.three("a", "b", "c") == "abc"
    assert bt.three(c="c", b="b", a="a") == "abc"
    assert bt.three("a", c="c", b="b") == "abc"
    counter = bt.Counter(label="x", start=4)
    assert (counter.label, counter.count) == ("x", 4)


OPTIONAL_CASES = [
    (("a",), {}, ("a", None, None)),
    (("a", None), {}, ("a", None, None)),  # "=None": None is the same as absent
    (("a",), {"b": None}, ("a", None, None)),
    (("a", "b", 7), {}, ("a", "b", 7)),
    (("a",), {"c": 0}, ("a", None, 0)),
]


@pytest.mark.parametrize("args,kwargs,expected", OPTIONAL_CASES)
def test_optional_arguments(args, kwargs, expected):
    assert bt.take_optional(*args, **kwargs) == expected


def test_none_is_refused_where_the_default_is_not_none():
    with pytest.raises(TypeError) as info:
        bt.take_optional("a", c=None)
    assert str(info.value).startswith("argument 'c': ")


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FloatLike:
    def __float__(self):
        return 2.5


class RaisingIndex:
    def __index__(self):
        raise ValueError("index hook failed")


def numpy_bool(value):
    # Stands in for numpy.bool_: recognised by its module and name, converted by __bool__.
    cls = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: value})
    return cls()


def numpy2_bool(value):
    return type("bool", (), {"__module__": "numpy", "__bool__": lambda self: value})()


class StrSub(str):
    pass


CONVERSIONS = [
    (bt.take_str, "héllo", "héllo"),
    (bt.take_str, "", ""),
    (bt.take_str, StrSub("sub"), "sub"),
    (bt.take_str, "a\x00b", "a\x00b"),
    (bt.take_bool, True, True),
    (bt.take_bool, False, False),
    (bt.take_bool, numpy_bool(True), True),
    (bt.take_bool, numpy_bool(False), False),
    (bt.take_bool, numpy2_bool(True), True),
    (bt.take_i64, 2**63 - 1, 2**63 - 1),
    (bt.take_i64, -(2**63), -(2**63)),
    (bt.take_i64, True, 1),
    (bt.take_i64, Index(7), 7),
    (bt.take_u64, 2**64 - 1, 2**64 - 1),
    (bt.take_u64, Index(3), 3),
    (bt.take_u8, 255, 255),
    (bt.take_f64, 1.5, 1.5),
    (bt.take_f64, 3, 3.0),
    (bt.take_f64, FloatLike(), 2.5),
    (bt.take_f64, float("inf"), float("inf")),
]


@pytest.mark.parametrize("function,value,expected", CONVERSIONS)
def test_conversions(function, value, expected):
    result = function(value)
    assert result == expected and type(result) is type(expected)


CONVERSION_ERRORS = [
    (bt.take_str, 5, TypeError, "argument 'value': 'int' object cannot be converted to 'PyString'"),
    (bt.take_str, None, TypeError, "argument 'value': 'NoneType' object cannot be converted to 'PyString'"),
    (bt.take_str, b"x", TypeError, "argument 'value': 'bytes' object cannot be converted to 'PyString'"),
    (bt.take_bool, 1, TypeError, "argument 'value': 'int' object cannot be converted to 'PyBool'"),
    (bt.take_bool, None, TypeError, "argument 'value': 'NoneType' object cannot be converted to 'PyBool'"),
    (bt.take_i64, 1.5, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
    (bt.take_i64, "1", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    (bt.take_i64, 2**63, OverflowError, None),
    (bt.take_u64, -1, OverflowError, None),
    (bt.take_u64, 2**64, OverflowError, None),
    (bt.take_u8, 256, OverflowError, None),
    (bt.take_i64, RaisingIndex(), ValueError, "index hook failed"),
    (bt.take_f64, "1.5", TypeError, "argument 'value': must be real number, not str"),
    (bt.take_f64, 10**400, OverflowError, None),
    (bt.take_counter, "x", TypeError, "argument 'counter': 'str' object cannot be converted to 'Counter'"),
    (bt.take_counter, None, TypeError, "argument 'counter': 'NoneType' object cannot be converted to 'Counter'"),
]


@pytest.mark.parametrize("function,value,kind,message", CONVERSION_ERRORS)
def test_conversion_errors(function, value, kind, message):
    with raises_exact_type(kind, message) as info:
        function(value)
    if kind is TypeError:
        # the wrapped error keeps the converter's own error as its cause
        cause = info.value.__cause__
        assert type(cause) is TypeError
        assert re.fullmatch(r"argument '\w+': (.*)", str(info.value)).group(1) == str(cause)
    else:
        assert not str(info.value).startswith("argument ")


def test_lone_surrogate_raises_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError):
        bt.take_str("a\udc80")
    with pytest.raises(UnicodeEncodeError):
        bt.Counter("\ud800")


def test_first_failing_argument_wins():
    with pytest.raises(TypeError, match="^argument 'a': "):
        bt.three(1, 2, 3)
    with pytest.raises(TypeError, match="^argument 'b': "):
        bt.three("a", 2, 3)


def test_argument_count_is_checked_before_conversion():
    with pytest.raises(TypeError, match="takes 3 positional"):
        bt.three(1, 2, 3, 4)


def test_results():
    assert bt.pieces("abc") == ["a", "b", "c"]
    label, counters = bt.counters(2)
    assert label == "counters"
    assert [(c.label, c.count) for c in counters] == [("c0", 0), ("c1", 1)]
    assert bt.take_optional("a") == ("a", None, None)


def test_class_type_object():
    assert bt.Counter.__module__ == "builtins"
    assert bt.Counter.__qualname__ == "Counter"
    assert bt.Counter.__doc__ == "A toy counter."
    assert bt.Counter.__text_signature__ == "(label, start=None)"
    assert bt.Counter.add.__text_signature__ == "($self, n)"
    assert bt.Counter.get.__doc__ == "Current count."
    assert bt.Counter.parse.__text_signature__ == "(text)"
    assert bt.take_optional.__doc__ == "Optional arguments."
    assert bt.take_optional.__text_signature__ == "(a, b=None, c=5)"
    assert bt.take_optional.__module__ == "_tev_bindtest"
    counter = bt.Counter("x")
    assert not hasattr(counter, "__dict__")
    with pytest.raises((AttributeError, TypeError)):
        counter.extra = 1
    import weakref
    with pytest.raises(TypeError):
        weakref.ref(counter)


def test_getters_are_read_only():
    counter = bt.Counter("x", 2)
    assert counter.count == 2 and counter.label == "x"
    with pytest.raises(AttributeError):
        counter.count = 5
    assert type(counter).label.__doc__ == "The label."


def test_methods_slots_and_static_method():
    counter = bt.Counter("lbl")
    counter.add(3)
    counter.add(n=2)
    assert counter.get() == 5
    assert repr(counter) == "Counter('lbl', 5)"
    assert str(counter) == "lbl"
    parsed = bt.Counter.parse("p")
    assert type(parsed) is bt.Counter and parsed.label == "p"
    assert counter.parse("q").label == "q"  # static methods work through instances too
    other = bt.Counter("o", 10)
    counter.merge(other)
    assert counter.get() == 15 and other.get() == 10


def test_constructor_failure_is_value_error():
    with raises_exactly(ValueError, "empty label"):
        bt.Counter("")


def test_unbound_method_with_foreign_self():
    with pytest.raises(TypeError):
        bt.Counter.add(5, 1)


BORROW_CONFLICTS = [
    # (method holding the borrow, what the callback does, message)
    ("call_shared", lambda c: c.add(1), "Already borrowed"),
    ("call_shared", lambda c: c.merge(bt.Counter("o")), "Already borrowed"),
    ("call_exclusive", lambda c: c.get(), "Already mutably borrowed"),
    ("call_exclusive", lambda c: c.count, "Already mutably borrowed"),
    ("call_exclusive", lambda c: repr(c), "Already mutably borrowed"),
    ("call_exclusive", lambda c: bt.take_counter(c), "Already mutably borrowed"),
    ("call_exclusive", lambda c: c.add(1), "Already borrowed"),
]


@pytest.mark.parametrize("holder,action,message", BORROW_CONFLICTS)
def test_borrow_conflicts(holder, action, message):
    counter = bt.Counter("c", 1)
    with raises_exactly(RuntimeError, message):
        getattr(counter, holder)(lambda: action(counter))
    # the borrow is released after the failing call
    counter.add(1)
    assert counter.get() == 2


def test_shared_borrows_coexist():
    counter = bt.Counter("c", 4)
    assert counter.call_shared(lambda: counter.get() + bt.take_counter(counter)) == 8
    assert counter.call_shared(lambda: counter.call_shared(lambda: counter.count)) == 4


def test_self_merge_conflicts():
    counter = bt.Counter("c", 1)
    with raises_exactly(RuntimeError, "Already mutably borrowed"):
        counter.merge(counter)
    assert counter.get() == 1


EXCEPTIONS = [
    ("value", ValueError, "bad value"),
    ("key", KeyError, "Attribute 'x' not found"),
    ("runtime", RuntimeError, "registry failed"),
    ("type", TypeError, "wrong type"),
    ("none", SystemError, "attempted to fetch exception but none was set"),
    ("exception", SystemError, "internal error: boom"),
    ("unknown", SystemError, "internal error: unknown exception"),
    ("bad_alloc", MemoryError, ""),
    ("length_error", MemoryError, ""),
]


@pytest.mark.parametrize("kind,exception,text", EXCEPTIONS)
def test_exception_mapping(kind, exception, text):
    with pytest.raises(exception) as info:
        bt.fail(kind)
    assert type(info.value) is exception
    if text:
        assert info.value.args == (text,)


def test_class_attribute_failure():
    with raises_exactly(RuntimeError, "failed to create type object for Broken") as info:
        bt.make_broken()
    cause = info.value.__cause__
    assert type(cause) is RuntimeError and str(cause) == "An error occurred while initializing class Broken"
    assert type(cause.__cause__) is ValueError and str(cause.__cause__) == "attribute failed"
    # a later use tries again and fails the same way instead of using a half-built type
    with pytest.raises(RuntimeError, match="failed to create type object for Broken"):
        bt.make_broken()


UUID = "67e55044-10b1-426f-9247-bb680e5fe0c8"
UUID_FORMS = [
    UUID,
    UUID.upper(),
    UUID.replace("-", ""),
    "{" + UUID + "}",
    "urn:uuid:" + UUID,
    "urn:uuid:" + UUID.upper(),
]


@pytest.mark.parametrize("text", UUID_FORMS)
def test_uuid_forms(text):
    assert bt.uuid_text(text) == UUID


UUID_ERRORS = [
    ("abc", "invalid length: expected length 32 for simple format, found 3"),
    ("", "invalid length: expected length 32 for simple format, found 0"),
    ("xyz", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1"),
    ("ab-cd", "invalid group count: expected 5, found 2"),
    ("{" + UUID[:-1] + "g}", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 37"),
    ("urn:uuid:zz", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `z` at 10"),
    ("67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"),
    ("67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"),
    ("67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"),
    (UUID.replace("-", "") + "0", "invalid length: expected length 32 for simple format, found 33"),
]


@pytest.mark.parametrize("text,message", UUID_ERRORS)
def test_uuid_errors(text, message):
    with raises_exactly(ValueError, "Invalid UUID: " + message):
        bt.uuid_text(text)
