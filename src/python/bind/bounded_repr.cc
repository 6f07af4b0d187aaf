#include "python/bind/bounded_repr.h"
#include "python/bind/owned.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "support/try.h"

namespace tev::bind {
namespace {

// The types whose repr the walk writes besides the built-in ones: deque, and the __repr__
// functions of UserList, UserDict and UserString (each `repr(self.data)`). Read from the
// collections module on first need and kept for the process (the GIL guards the cells); what
// cannot be read stays unknown, and its objects are leaves.
struct Known {
  PyTypeObject* deque = nullptr;
  PyObject* data_reprs[3] = {nullptr, nullptr, nullptr};
};

const Known& known() {
  static Known cells;
  static bool read = false;
  if (read) return cells;
  read = true;
  if (PyObject* module = PyImport_ImportModule("collections")) {
    PyObject* deque = PyObject_GetAttrString(module, "deque");
    if (deque != nullptr && PyType_Check(deque)) cells.deque = reinterpret_cast<PyTypeObject*>(deque);
    else Py_XDECREF(deque);
    const char* names[3] = {"UserList", "UserDict", "UserString"};
    for (int i = 0; i < 3; ++i) {
      if (PyObject* cls = PyObject_GetAttrString(module, names[i])) {
        cells.data_reprs[i] = PyObject_GetAttrString(cls, "__repr__");
        Py_DECREF(cls);
      }
    }
    Py_DECREF(module);
  }
  PyErr_Clear();
  return cells;
}

// Whether `type`'s __repr__ is that of UserList, UserDict or UserString.
bool repr_is_of_data(PyTypeObject* type) {
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return false;
  PyObject* repr = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__repr__");
  if (repr == nullptr) {
    PyErr_Clear();
    return false;
  }
  bool found = false;
  for (PyObject* of_data : known().data_reprs) found = found || (of_data != nullptr && repr == of_data);
  Py_DECREF(repr);
  return found;
}

// The name deque's repr writes: the type's name without its module.
std::string_view short_name(PyTypeObject* type) {
  const std::string_view name = type->tp_name;
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

class ReprWriter {
 public:
  explicit ReprWriter(std::size_t length) : left_(length) {}
  ReprWriter(const ReprWriter&) = delete;
  ReprWriter& operator=(const ReprWriter&) = delete;
  ~ReprWriter() {
    while (!open_.empty()) pop();  // innermost first, as repr() leaves them
  }

  Result<std::string> run(PyObject* root);

 private:
  enum class Kind : std::uint8_t { list, tuple, dict, set, deque, data };
  // A container being written. Its items are taken one at a time by position, which stays
  // valid whatever a __repr__ called meanwhile does to the container.
  struct Frame {
    Kind kind;
    Owned object;
    std::string close;
    bool marked;             // entered with Py_ReprEnter
    Py_ssize_t next = 0;     // the position of the next item
    Py_ssize_t written = 0;  // items written so far
    Owned value;             // dict: the value of the key just written
  };

  // Each appends as much of its text as fits: false once the text is full (and something was
  // left out), else true.
  bool text(std::string_view ascii);
  Result<bool> leaf(PyObject* repr);
  Result<bool> quoted_part(PyObject* value, bool is_str);
  Result<bool> open(Kind kind, PyObject* object, std::string_view opening, std::string close, bool mark);
  Result<bool> write(PyObject* value);

  // The next item of `frame` in `item`, a null one when it has no more.
  Result<void> next_item(Frame& frame, Owned& item);
  void pop();

  std::string out_;
  std::size_t left_;
  std::vector<Frame> open_;
};

bool ReprWriter::text(std::string_view ascii) {
  if (ascii.size() <= left_) {
    out_ += ascii;
    left_ -= ascii.size();
    return true;
  }
  out_ += ascii.substr(0, left_);
  left_ = 0;
  return false;
}

Result<bool> ReprWriter::leaf(PyObject* repr) {
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(repr));
  const bool fits = length <= left_;
  Owned part;
  if (!fits) {
    part = Owned(PyUnicode_Substring(repr, 0, static_cast<Py_ssize_t>(left_)));
    if (part.object == nullptr) return raised();
    repr = part.object;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(repr, &size);  // UnicodeEncodeError for lone surrogates
  if (utf8 == nullptr) return raised();
  out_.append(utf8, static_cast<std::size_t>(size));
  left_ = fits ? left_ - length : 0;
  return fits;
}

// A str or bytes longer than what is left: the repr of its first `left_` characters or bytes
// (each writes at least one), quoted as the whole is. repr() quotes with " when the text holds a
// ' and no ", else with '; where the part alone would choose otherwise, one quote added after it
// makes it choose as the whole does, and falls beyond what is kept.
Result<bool> ReprWriter::quoted_part(PyObject* value, bool is_str) {
  const auto part_length = static_cast<Py_ssize_t>(left_);
  Owned part;
  if (is_str) {
    part = Owned(PyUnicode_Substring(value, 0, part_length));
  } else {
    part = Owned(PyBytes_FromStringAndSize(PyBytes_AS_STRING(value), part_length));
  }
  if (part.object == nullptr) return raised();
  auto has = [is_str](PyObject* text, char quote) {
    if (is_str) return PyUnicode_FindChar(text, static_cast<Py_UCS4>(quote), 0, PyUnicode_GET_LENGTH(text), 1) >= 0;
    return std::memchr(PyBytes_AS_STRING(text), quote, static_cast<std::size_t>(PyBytes_GET_SIZE(text))) != nullptr;
  };
  const bool whole_double = has(value, '\'') && !has(value, '"');
  const bool part_double = has(part.object, '\'') && !has(part.object, '"');
  if (part_double != whole_double) {
    const char extra = whole_double ? '\'' : '"';
    Owned longer;
    if (is_str) {
      Owned quote(PyUnicode_FromStringAndSize(&extra, 1));
      if (quote.object == nullptr) return raised();
      longer = Owned(PyUnicode_Concat(part.object, quote.object));
    } else {
      std::string bytes(PyBytes_AS_STRING(part.object), static_cast<std::size_t>(part_length));
      bytes += extra;
      longer = Owned(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    }
    if (longer.object == nullptr) return raised();
    part = std::move(longer);
  }
  Owned repr(PyObject_Repr(part.object));
  if (repr.object == nullptr) return raised();
  return leaf(repr.object);
}

Result<bool> ReprWriter::open(Kind kind, PyObject* object, std::string_view opening, std::string close, bool mark) {
  if (mark) {
    const int status = Py_ReprEnter(object);
    if (status < 0) return raised();
    if (status > 0) {
      // Being written already (it holds itself): the mark repr() writes.
      switch (kind) {
        case Kind::tuple: return text("(...)");
        case Kind::dict: return text("{...}");
        case Kind::set: return text(std::string(Py_TYPE(object)->tp_name) + "(...)");
        default: return text("[...]");
      }
    }
  }
  if (Py_EnterRecursiveCall(" while getting the repr of an object") != 0) {
    if (mark) Py_ReprLeave(object);
    return raised();
  }
  open_.push_back(Frame{kind, Owned(Py_NewRef(object)), std::move(close), mark, 0, 0, Owned()});
  return text(opening);
}

void ReprWriter::pop() {
  Frame& frame = open_.back();
  if (frame.marked) Py_ReprLeave(frame.object.object);
  Py_LeaveRecursiveCall();
  open_.pop_back();
}

Result<bool> ReprWriter::write(PyObject* value) {
  PyTypeObject* type = Py_TYPE(value);
  const reprfunc repr = type->tp_repr;
  if (repr == PyList_Type.tp_repr && PyList_Check(value)) {
    if (PyList_GET_SIZE(value) == 0) return text("[]");
    return open(Kind::list, value, "[", "]", true);
  }
  if (repr == PyTuple_Type.tp_repr && PyTuple_Check(value)) {
    if (PyTuple_GET_SIZE(value) == 0) return text("()");
    return open(Kind::tuple, value, "(", PyTuple_GET_SIZE(value) == 1 ? ",)" : ")", true);
  }
  if (repr == PyDict_Type.tp_repr && PyDict_Check(value)) {
    if (PyDict_GET_SIZE(value) == 0) return text("{}");
    return open(Kind::dict, value, "{", "}", true);
  }
  if (repr == PySet_Type.tp_repr && PyAnySet_Check(value)) {
    const std::string name = type->tp_name;
    if (PySet_GET_SIZE(value) == 0) return text(name + "()");
    if (PySet_CheckExact(value)) return open(Kind::set, value, "{", "}", true);
    return open(Kind::set, value, name + "({", "})", true);
  }
  if (repr == PyUnicode_Type.tp_repr && PyUnicode_Check(value) &&
      static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)) > left_) {
    return quoted_part(value, true);
  }
  if (repr == PyBytes_Type.tp_repr && PyBytes_Check(value) &&
      static_cast<std::size_t>(PyBytes_GET_SIZE(value)) > left_) {
    return quoted_part(value, false);
  }
  const Known& cells = known();
  if (cells.deque != nullptr && repr == cells.deque->tp_repr && PyObject_TypeCheck(value, cells.deque)) {
    Owned maxlen(PyObject_GetAttrString(value, "maxlen"));
    if (maxlen.object == nullptr) return raised();
    std::string close = "])";
    if (maxlen.object != Py_None) {
      Owned digits(PyObject_Str(maxlen.object));
      if (digits.object == nullptr) return raised();
      const char* utf8 = PyUnicode_AsUTF8(digits.object);
      if (utf8 == nullptr) return raised();
      close = std::string("], maxlen=") + utf8 + ")";
    }
    return open(Kind::deque, value, std::string(short_name(type)) + "([", std::move(close), true);
  }
  if (repr_is_of_data(type)) {
    // Written as its data, which the frame yields once; unmarked, as its class marks nothing.
    return open(Kind::data, value, "", "", false);
  }
  Owned own(PyObject_Repr(value));
  if (own.object == nullptr) return raised();
  return leaf(own.object);
}

Result<void> ReprWriter::next_item(Frame& frame, Owned& item) {
  PyObject* container = frame.object.object;
  PyObject* found = nullptr;
  switch (frame.kind) {
    case Kind::list:
      if (frame.next < PyList_GET_SIZE(container)) found = Py_NewRef(PyList_GET_ITEM(container, frame.next++));
      break;
    case Kind::tuple:
      if (frame.next < PyTuple_GET_SIZE(container)) found = Py_NewRef(PyTuple_GET_ITEM(container, frame.next++));
      break;
    case Kind::dict: {
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      if (PyDict_Next(container, &frame.next, &key, &value)) {
        found = Py_NewRef(key);
        frame.value = Owned(Py_NewRef(value));
      }
      break;
    }
    case Kind::set: {
      PyObject* key = nullptr;
      Py_hash_t hash = 0;
      if (_PySet_NextEntry(container, &frame.next, &key, &hash)) found = Py_NewRef(key);
      break;
    }
    case Kind::deque: {
      const Py_ssize_t size = PyObject_Size(container);
      if (size < 0) return raised();
      if (frame.next < size) {
        found = PySequence_GetItem(container, frame.next++);
        if (found == nullptr) return raised();
      }
      break;
    }
    case Kind::data:
      if (frame.next++ == 0) {
        found = PyObject_GetAttrString(container, "data");
        if (found == nullptr) return raised();
      }
      break;
  }
  item = Owned(found);
  return {};
}

Result<std::string> ReprWriter::run(PyObject* root) {
  auto room = write(root);
  while (room && *room && !open_.empty()) {
    Frame& frame = open_.back();
    if (frame.value.object != nullptr) {
      const Owned value = std::move(frame.value);
      room = text(": ") ? write(value.object) : Result<bool>(false);
      continue;
    }
    Owned item;
    TEV_TRY(next_item(frame, item));
    if (item.object == nullptr) {
      room = text(frame.close);
      pop();
      continue;
    }
    if (frame.written++ > 0 && !text(", ")) {
      room = false;
      break;
    }
    room = write(item.object);
  }
  TEV_TRY(room);
  if (!*room) out_ += "...";
  return std::move(out_);
}

}  // namespace

Result<std::string> bounded_repr(PyObject* value, std::size_t length) {
  ReprWriter writer(length);
  return writer.run(value);
}

}  // namespace tev::bind
