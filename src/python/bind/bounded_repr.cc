#include "python/bind/bounded_repr.h"
#include "python/bind/owned.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <utility>
#include <vector>

#include "support/try.h"

namespace tev::bind {
namespace {

// The types whose repr the walk writes besides the built-in ones: deque, array.array, and the
// __repr__ functions of UserList, UserDict and UserString (each `repr(self.data)`). Read from
// the collections and array modules on first need and kept for the process (the GIL guards the
// cells); what cannot be read stays unknown, and its objects are leaves.
struct Known {
  PyTypeObject* deque = nullptr;
  PyTypeObject* array = nullptr;
  PyObject* data_reprs[3] = {nullptr, nullptr, nullptr};
};

PyTypeObject* type_in(PyObject* module, const char* name) {
  PyObject* found = PyObject_GetAttrString(module, name);
  if (found != nullptr && PyType_Check(found)) return reinterpret_cast<PyTypeObject*>(found);
  Py_XDECREF(found);
  return nullptr;
}

const Known& known() {
  static Known cells;
  static bool read = false;
  if (read) return cells;
  read = true;
  if (PyObject* module = PyImport_ImportModule("array")) {
    cells.array = type_in(module, "array");
    Py_DECREF(module);
  }
  PyErr_Clear();
  if (PyObject* module = PyImport_ImportModule("collections")) {
    cells.deque = type_in(module, "deque");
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

// A mapping proxy writes "mappingproxy(" + repr(its mapping) + ")", and Python code cannot reach
// the mapping: the type's traverse function, which visits the mapping alone, is the one public
// road to it. Borrowed; null if the type shows none.
int keep_first(PyObject* object, void* cell) {
  auto* found = static_cast<PyObject**>(cell);
  if (*found == nullptr) *found = object;
  return 0;
}

PyObject* proxied_mapping(PyObject* proxy) {
  PyObject* found = nullptr;
  if (const traverseproc traverse = Py_TYPE(proxy)->tp_traverse) traverse(proxy, keep_first, &found);
  return found;
}

// How bytes, bytearray and str choose their quotes: " when the text holds a ' and no ".
bool takes_double_quotes(bool has_single, bool has_double) { return has_single && !has_double; }

bool takes_double_quotes(PyObject* text, bool is_str) {
  auto has = [&](char quote) {
    if (is_str) return PyUnicode_FindChar(text, static_cast<Py_UCS4>(quote), 0, PyUnicode_GET_LENGTH(text), 1) >= 0;
    return std::memchr(PyBytes_AS_STRING(text), quote, static_cast<std::size_t>(PyBytes_GET_SIZE(text))) != nullptr;
  };
  return takes_double_quotes(has('\''), has('"'));
}

// One byte as bytearray's repr writes it, which differs from bytes' repr: a ' is escaped even
// between double quotes.
std::string_view byte_array_escape(unsigned char c, char (&buffer)[4]) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\\': return "\\\\";
    case '\'': return "\\'";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: break;
  }
  if (c < ' ' || c >= 0x7f) {
    buffer[0] = '\\';
    buffer[1] = 'x';
    buffer[2] = kHex[c >> 4];
    buffer[3] = kHex[c & 0xf];
    return {buffer, 4};
  }
  buffer[0] = static_cast<char>(c);
  return {buffer, 1};
}

// A buffer held while it is read, released however the reading ends.
struct Buffer {
  Py_buffer view{};
  bool held = false;
  ~Buffer() {
    if (held) PyBuffer_Release(&view);
  }
  bool get(PyObject* object) { return held = PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) == 0; }
};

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
  // `one`: a value written as another one, `source` (a UserList as its data, a mapping proxy
  // as its mapping). `keys`, `values`, `items`: a view of the dict `source`. `iterated`: a view
  // of another type (an OrderedDict's), its items from the iterator `source`.
  enum class Kind : std::uint8_t { list, tuple, dict, set, deque, array, one, keys, values, items, iterated };
  // A container being written. Its items are taken one at a time by position, which stays
  // valid whatever a __repr__ called meanwhile does to the container. (A dict view's repr()
  // lists the dict before writing it; read by position, the text follows the dict as a dict's
  // own repr() does, should a __repr__ change it meanwhile.)
  struct Frame {
    Kind kind;
    Owned object;
    std::string close;
    bool marked;             // entered with Py_ReprEnter
    Owned source;            // what `one` and the views read
    Py_ssize_t next = 0;     // the position of the next item
    Py_ssize_t written = 0;  // items written so far
    Owned value;             // dict: the value of the key just written
  };

  // Each appends as much of its text as fits: false once the text is full (and something was
  // left out), else true.
  bool text(std::string_view ascii);
  Result<bool> leaf(PyObject* repr);
  Result<bool> quoted_part(PyObject* value, bool is_str);
  Result<bool> quoted(Owned part, bool is_str, bool whole_double);
  Result<bool> open(Kind kind, PyObject* object, std::string_view opening, std::string close, bool mark,
                    Owned source = Owned());
  Result<bool> byte_array(PyObject* value);
  Result<bool> array(PyObject* value);
  Result<bool> dict_view(PyObject* value);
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
  return quoted(std::move(part), is_str, takes_double_quotes(value, is_str));
}

// The repr of `part`, the head of a text (or the whole) that takes double quotes when
// `whole_double`, quoted as the whole is.
Result<bool> ReprWriter::quoted(Owned part, bool is_str, bool whole_double) {
  if (takes_double_quotes(part.object, is_str) != whole_double) {
    const char extra = whole_double ? '\'' : '"';
    Owned longer;
    if (is_str) {
      Owned quote(PyUnicode_FromStringAndSize(&extra, 1));
      if (quote.object == nullptr) return raised();
      longer = Owned(PyUnicode_Concat(part.object, quote.object));
    } else {
      std::string bytes(PyBytes_AS_STRING(part.object), static_cast<std::size_t>(PyBytes_GET_SIZE(part.object)));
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

Result<bool> ReprWriter::open(Kind kind, PyObject* object, std::string_view opening, std::string close, bool mark,
                              Owned source) {
  if (mark) {
    const int status = Py_ReprEnter(object);
    if (status < 0) return raised();
    if (status > 0) {
      // Being written already (it holds itself): the mark repr() writes.
      switch (kind) {
        case Kind::tuple: return text("(...)");
        case Kind::dict: return text("{...}");
        case Kind::set: return text(std::string(Py_TYPE(object)->tp_name) + "(...)");
        case Kind::keys:
        case Kind::values:
        case Kind::items:
        case Kind::iterated: return text("...");
        default: return text("[...]");
      }
    }
  }
  if (Py_EnterRecursiveCall(" while getting the repr of an object") != 0) {
    if (mark) Py_ReprLeave(object);
    return raised();
  }
  open_.push_back(Frame{kind, Owned(Py_NewRef(object)), std::move(close), mark, std::move(source), 0, 0, Owned()});
  return text(opening);
}

// bytearray(b'...'), read through the buffer protocol: the quotes need a look for quote marks
// over the whole (no copy), the text no more bytes than the characters it has room for.
Result<bool> ReprWriter::byte_array(PyObject* value) {
  Buffer buffer;
  if (!buffer.get(value)) return raised();
  const auto* data = static_cast<const unsigned char*>(buffer.view.buf);
  const auto size = static_cast<std::size_t>(buffer.view.len);
  const bool has_double = size > 0 && std::memchr(data, '"', size) != nullptr;
  const bool has_single = size > 0 && !has_double && std::memchr(data, '\'', size) != nullptr;
  const char quote = takes_double_quotes(has_single, has_double) ? '"' : '\'';
  if (!text(short_name(Py_TYPE(value))) || !text("(b") || !text({&quote, 1})) return false;
  char escape[4];
  for (std::size_t i = 0; i < size; ++i) {
    if (!text(byte_array_escape(data[i], escape))) return false;
  }
  return text({&quote, 1}) && text(")");
}

// array('i', [1, 2]), array('u', 'text') or array('b') when empty. The numbers are read with the
// base type's own item function, as its repr() reads them (a subclass's __getitem__ is not
// asked); the text of a 'u' array through the buffer protocol, no more of it than fits.
Result<bool> ReprWriter::array(PyObject* value) {
  Owned code(PyObject_GetAttrString(value, "typecode"));
  if (code.object == nullptr) return raised();
  const char* typecode = PyUnicode_Check(code.object) ? PyUnicode_AsUTF8(code.object) : nullptr;
  if (typecode == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "array typecode is not a str");
    return raised();
  }
  const std::string head = std::string(short_name(Py_TYPE(value))) + "('" + typecode + "'";
  if (Py_SIZE(value) == 0) return text(head + ")");
  if (std::string_view(typecode) != "u") return open(Kind::array, value, head + ", [", "])", false);
  if (!text(head + ", ")) return false;
  Buffer buffer;
  if (!buffer.get(value)) return raised();
  const auto* units = static_cast<const wchar_t*>(buffer.view.buf);
  const auto size = static_cast<std::size_t>(buffer.view.len) / sizeof(wchar_t);
  const bool has_double = std::wmemchr(units, L'"', size) != nullptr;
  const bool has_single = !has_double && std::wmemchr(units, L'\'', size) != nullptr;
  Owned part(PyUnicode_FromWideChar(units, static_cast<Py_ssize_t>(std::min(size, left_))));
  if (part.object == nullptr) return raised();
  auto room = quoted(std::move(part), true, takes_double_quotes(has_single, has_double));
  if (!room || !*room) return room;
  return text(")");
}

// dict_keys([...]), dict_values([...]), dict_items([(k, v), ...]): a view's repr() is its type's
// name around the repr of a list of its items, and a view met again inside itself reads "...".
Result<bool> ReprWriter::dict_view(PyObject* value) {
  PyTypeObject* type = Py_TYPE(value);
  std::string opening = std::string(type->tp_name) + "([";
  const bool of_dict = type == &PyDictKeys_Type || type == &PyDictValues_Type || type == &PyDictItems_Type;
  if (of_dict) {
    auto* dict = reinterpret_cast<PyObject*>(reinterpret_cast<_PyDictViewObject*>(value)->dv_dict);
    const Kind kind = type == &PyDictKeys_Type ? Kind::keys : type == &PyDictValues_Type ? Kind::values : Kind::items;
    return open(kind, value, opening, "])", true, Owned(Py_NewRef(dict)));
  }
  Owned iterator(PyObject_GetIter(value));  // an OrderedDict's view, in its own order
  if (iterator.object == nullptr) return raised();
  return open(Kind::iterated, value, opening, "])", true, std::move(iterator));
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
  if (type == &PyDictProxy_Type) {
    if (PyObject* mapping = proxied_mapping(value)) {
      return open(Kind::one, value, "mappingproxy(", ")", false, Owned(Py_NewRef(mapping)));
    }
  }
  if ((repr == PyDictKeys_Type.tp_repr || repr == PyDictValues_Type.tp_repr || repr == PyDictItems_Type.tp_repr) &&
      (PyObject_TypeCheck(value, &PyDictKeys_Type) || PyObject_TypeCheck(value, &PyDictValues_Type) ||
       PyObject_TypeCheck(value, &PyDictItems_Type))) {
    return dict_view(value);
  }
  if (repr == PyByteArray_Type.tp_repr && PyByteArray_Check(value)) return byte_array(value);
  const Known& cells = known();
  if (cells.array != nullptr && repr == cells.array->tp_repr && PyObject_TypeCheck(value, cells.array)) {
    return array(value);
  }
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
    // Written as its data; unmarked, as its class marks nothing.
    Owned data(PyObject_GetAttrString(value, "data"));
    if (data.object == nullptr) return raised();
    return open(Kind::one, value, "", "", false, std::move(data));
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
    case Kind::array:
      if (frame.next < Py_SIZE(container)) {
        found = known().array->tp_as_sequence->sq_item(container, frame.next++);
        if (found == nullptr) return raised();
      }
      break;
    case Kind::one:
      if (frame.next++ == 0) found = Py_NewRef(frame.source.object);
      break;
    case Kind::keys:
    case Kind::values:
    case Kind::items: {
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      if (PyDict_Next(frame.source.object, &frame.next, &key, &value)) {
        found = frame.kind == Kind::keys     ? Py_NewRef(key)
                : frame.kind == Kind::values ? Py_NewRef(value)
                                             : PyTuple_Pack(2, key, value);
        if (found == nullptr) return raised();
      }
      break;
    }
    case Kind::iterated:
      found = PyIter_Next(frame.source.object);
      if (found == nullptr && PyErr_Occurred()) return raised();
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
