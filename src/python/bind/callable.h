#pragma once
// Entry points generated from typed C++ bodies. Each trampoline enters the call
// context, matches the arguments against the signature text, borrows the receiver,
// converts the arguments in order (a TypeError becomes "argument '{name}': ..."), runs
// the body and converts its result; the borrows end when the call does.

#include <Python.h>

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/bind/args.h"
#include "python/bind/convert.h"
#include "python/bind/error.h"
#include "python/bind/object.h"
#include "python/bind/signature.h"

namespace tev::bind::detail {

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};

template <class T>
inline constexpr bool is_receiver = false;
template <class C>
inline constexpr bool is_receiver<Shared<C>> = true;
template <class C>
inline constexpr bool is_receiver<Exclusive<C>> = true;

template <class T>
struct Optional {
  static constexpr bool value = false;
};
template <class T>
struct Optional<std::optional<T>> {
  static constexpr bool value = true;
  using Inner = T;
};

// Reads one matched argument (nullptr: absent) as T.
template <class T>
std::optional<T> read_argument(PyObject* given, std::string_view name) {
  if constexpr (Optional<T>::value) {
    if (given == nullptr) return std::optional<T>(std::in_place);
    auto inner = FromPython<typename Optional<T>::Inner>::read(given);
    if (!inner) {
      wrap_argument_error(name);
      return std::nullopt;
    }
    return T{std::move(*inner)};
  } else {
    auto value = FromPython<T>::read(given);
    if (!value) wrap_argument_error(name);
    return value;
  }
}

// Result policies: how a body's return value becomes the entry point's result.
struct ToPython {
  template <class R, class Call>
  static PyObject* finish(Call&& call) {
    if constexpr (std::is_void_v<R>) {
      call();
      return Py_NewRef(Py_None);
    } else {
      return to_python(call());
    }
  }
};

// Constructors: the body returns the value (or Result of it) that the new object of
// `type` will own.
template <class C>
struct IntoInstance {
  PyTypeObject* type;
  template <class R, class Call>
  PyObject* finish(Call&& call) const {
    if constexpr (std::is_same_v<R, typename C::Value>) {
      return C::create_in(type, call());
    } else {
      R result = call();
      if (!result) return raise(result.error());
      return C::create_in(type, std::move(*result));
    }
  }
};

// Holders of compile-time texts, so callables can take them from a Text or a class.
template <Text S>
struct TextOf {
  // A copy of its own: GCC does not treat addresses inside template parameter objects
  // as constants in every build mode.
  static constexpr auto chars = S;
  static constexpr std::string_view text{chars.chars, sizeof(chars.chars) - 1};
};
template <class C>
struct SignatureOf {
  static constexpr std::string_view text = C::signature;
};
template <class C>
struct NameOf {
  static constexpr std::string_view text = C::name;
};
struct NoClass {
  static constexpr std::string_view text{};
};

// Converts the matched arguments in parameter order and calls Fn with the receivers
// (zero or one) in front.
template <auto Fn, class Params, class Out, class... Receiver, std::size_t... I>
PyObject* convert_and_call([[maybe_unused]] PyObject** matched, [[maybe_unused]] std::span<const Param> params,
                           std::index_sequence<I...>, const Out& out, Receiver&&... receiver) {
  std::tuple<std::optional<std::tuple_element_t<I, Params>>...> values;
  const bool ok = ([&] {
    auto value = read_argument<std::tuple_element_t<I, Params>>(matched[I], params[I].name);
    if (!value) return false;
    std::get<I>(values).emplace(std::move(*value));
    return true;
  }() && ...);
  if (!ok) return nullptr;
  using R = typename FnTraits<decltype(Fn)>::Result;
  return out.template finish<R>(
      [&]() -> decltype(auto) { return Fn(std::move(receiver)..., std::move(*std::get<I>(values))...); });
}

template <class Tuple, std::size_t From, std::size_t... I>
auto tail_of(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<From + I, Tuple>...>;

// Everything known at compile time about one callable: body Fn, signature text
// Sig::text, class name ClassName::text (empty for module functions).
template <auto Fn, class Sig, class ClassName>
struct Callable {
  using Traits = FnTraits<decltype(Fn)>;
  using All = typename Traits::Args;
  static constexpr bool has_receiver = [] {
    if constexpr (std::tuple_size_v<All> == 0) return false;
    else return is_receiver<std::tuple_element_t<0, All>>;
  }();
  static constexpr std::size_t skip = has_receiver ? 1 : 0;
  using Params = decltype(tail_of<All, skip>(std::make_index_sequence<std::tuple_size_v<All> - skip>{}));
  static constexpr std::size_t arity = std::tuple_size_v<Params>;

  static constexpr std::size_t count = count_params(Sig::text);
  static constexpr std::array<Param, count> params = parse_params<count>(Sig::text);
  static_assert(count == arity, "the signature text and the C++ body disagree on the number of parameters");
  static_assert(defaults_trail(params), "parameters with defaults must come last");
  static_assert(
      [] {
        return []<std::size_t... I>(std::index_sequence<I...>) {
          return ((Optional<std::tuple_element_t<I, Params>>::value == (params[I].fallback != Default::kRequired)) && ...);
        }(std::make_index_sequence<arity>{});
      }(),
      "exactly the parameters with a default must be std::optional");

  static FunctionDesc desc(std::string_view name) {
    return FunctionDesc{ClassName::text, name, params, count_required(params)};
  }

  // Receiver from `self`; nullopt with an exception set.
  static auto receiver(PyObject* self) {
    using Receiver = std::tuple_element_t<0, All>;
    return Receiver::borrow(self);
  }

  template <class Out = ToPython>
  static PyObject* call_matched(PyObject* self, PyObject** matched, const Out& out = {}) {
    if constexpr (has_receiver) {
      auto borrowed = receiver(self);
      if (!borrowed) return nullptr;
      return convert_and_call<Fn, Params>(matched, params, std::make_index_sequence<arity>{}, out,
                                          std::move(*borrowed));
    } else {
      return convert_and_call<Fn, Params>(matched, params, std::make_index_sequence<arity>{}, out);
    }
  }

  // METH_FASTCALL | METH_KEYWORDS.
  static PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
      static const FunctionDesc d = desc(signature_name(Sig::text));
      PyObject* matched[count + 1] = {};
      if (!match_arguments(d, args, nargs, kwnames, matched)) return nullptr;
      return call_matched(self, matched);
    });
  }

  // METH_NOARGS: CPython itself refuses arguments.
  static PyObject* noargs(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* { return call_matched(self, nullptr); });
  }

  static constexpr bool takes_no_arguments = arity == 0;
};

// tp_new of class C: arguments from C::signature, named "__new__" in messages.
template <class C, auto Fn>
struct Constructor {
  using Call = Callable<Fn, SignatureOf<C>, NameOf<C>>;
  static_assert(!Call::has_receiver, "a constructor body takes only the arguments");
  static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      static const FunctionDesc d = Call::desc("__new__");
      PyObject* matched[Call::count + 1] = {};
      if (!match_arguments(d, args, kwargs, matched)) return nullptr;
      // Keyword values live in a dict that a conversion hook could change: hold them.
      struct Hold {
        PyObject** items;
        Hold(PyObject** i) : items(i) { for (std::size_t k = 0; k < Call::count; ++k) Py_XINCREF(items[k]); }
        ~Hold() { for (std::size_t k = 0; k < Call::count; ++k) Py_XDECREF(items[k]); }
      } hold(matched);
      return Call::call_matched(nullptr, matched, IntoInstance<C>{type});
    });
  }
};

// Getter: a body taking only the shared receiver.
template <auto Fn>
struct Getter {
  using Call = Callable<Fn, TextOf<"()">, NoClass>;
  static_assert(Call::has_receiver && Call::arity == 0, "a getter body takes only the receiver");
  static PyObject* get(PyObject* self, void*) {
    return guarded([&]() -> PyObject* { return Call::call_matched(self, nullptr); });
  }
};

// Unary slots (tp_repr, tp_str, nb_int): like a getter.
template <auto Fn>
struct UnarySlot {
  static PyObject* call(PyObject* self) { return Getter<Fn>::get(self, nullptr); }
};

// tp_hash: the body returns the hash; -1 is reserved for errors, so it becomes -2.
template <auto Fn>
struct HashSlot {
  static Py_hash_t call(PyObject* self) {
    Py_hash_t hash = -1;
    PyObject* ok = guarded([&]() -> PyObject* {
      using Receiver = std::remove_cvref_t<std::tuple_element_t<0, typename FnTraits<decltype(Fn)>::Args>>;
      auto borrowed = Receiver::borrow(self);
      if (!borrowed) return nullptr;
      hash = static_cast<Py_hash_t>(Fn(std::move(*borrowed)));
      if (hash == -1) hash = -2;
      return Py_None;
    });
    return ok ? hash : -1;
  }
};

// tp_richcompare with a raw body (self, other, op) -> new reference.
template <auto Fn>
struct CompareSlot {
  static PyObject* call(PyObject* self, PyObject* other, int op) {
    return guarded([&]() -> PyObject* { return Fn(self, other, op); });
  }
};

}  // namespace tev::bind::detail
