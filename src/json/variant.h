#pragma once
// Enumerations (names as JSON strings) and externally tagged unions over a std::variant.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "json/codec_protocol.h"
#include "json/record.h"
#include "support/name_table.h"
#include "support/try.h"

namespace tev::json {

// An alternative known only by its name: written as a bare string, read from that string or from a
// tagged object whose content is unit.
template <class A>
struct UnitVariant {
  using type = A;
  std::string_view name;
};
// The content of a newtype variant is one member of the alternative, or (M = Whole) the
// alternative itself.
struct Whole {};
// `ptr` names the member of A that holds the content, so {"Num":5} reads 5 into that member of a
// fresh alternative.
template <class A, class M>
struct NewtypeVariant {
  using type = A;
  std::string_view name;
  M A::*ptr;
  M& payload(A& a) const { return a.*ptr; }
  const M& payload(const A& a) const { return a.*ptr; }
};
// Holds no member pointer, so newtype_variant<A>(name) builds it from the name alone; the content
// is the whole alternative.
template <class A>
struct NewtypeVariant<A, Whole> {
  using type = A;
  std::string_view name;
  A& payload(A& a) const { return a; }
  const A& payload(const A& a) const { return a; }
};
// The content is a record of A, described by the tuple of Member descriptions in `members`.
template <class A, class Members>
struct StructVariant {
  using type = A;
  std::string_view name;
  Members members;
};

template <class A>
constexpr UnitVariant<A> unit_variant(std::string_view name) {
  return {name};
}
template <class A, class M>
constexpr NewtypeVariant<A, M> newtype_variant(std::string_view name, M A::*ptr) {
  return {name, ptr};
}
template <class A>
constexpr NewtypeVariant<A, Whole> newtype_variant(std::string_view name) {
  return {name};
}
// A is deduced from the member pointers, so every member passed must belong to the same
// alternative type.
template <class A, class... Ms, class... Cs>
constexpr auto struct_variant(std::string_view name, Member<A, Ms, Cs>... ms) {
  return StructVariant<A, std::tuple<Member<A, Ms, Cs>...>>{name, std::tuple{ms...}};
}

// Enumerations written as their names; `names[i]` is the name of the value i.
template <class T>
struct Enum {
  // The value's underlying number is the index into names, so the order of names must match the
  // enumerators.
  static std::string_view name_of(T v) { return Codec<T>::names[static_cast<std::size_t>(v)]; }
  static std::optional<T> from_name(std::string_view s) {
    return support::from_name<T>(Codec<T>::names, s);
  }

  // Two text forms: "beta" or a single-key object such as {"beta":...} with unit content. Anything
  // else fails with expected_some_value at the peeked character.
  static Status read(TextReader& r, T& out) {
    const auto& names = Codec<T>::names;
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    if (*peek == '"') {
      auto idx = detail::read_variant_text(r, std::data(names), std::size(names));
      if (!idx) return detail::fail(std::move(idx.error()));
      out = static_cast<T>(*idx);
      return {};
    }
    if (*peek != '{') return detail::fail(r.past_peek(ErrorCode::expected_some_value));
    return detail::read_tagged_braces(r, std::data(names), std::size(names), [&](std::size_t idx) -> Status {
      TEV_TRY(detail::read_unit_text(r));
      out = static_cast<T>(idx);
      return {};
    });
  }

  // A string has no content; an object must have exactly one key, and that key's value is the
  // content.
  static Status read(const Value& v, T& out) {
    const auto& names = Codec<T>::names;
    const Value* content = nullptr;
    std::string_view text;
    if (const std::string* s = v.as_string()) {
      text = *s;
    } else if (const Object* o = v.as_object()) {
      if (o->size() != 1)
        return detail::fail(Error::invalid_value("map", "map with a single key"));
      text = o->begin()->first;
      content = &o->begin()->second;
    } else {
      return detail::fail(detail::invalid_type_of(v, "string or map"));
    }
    auto idx = detail::variant_index(text, std::data(names), std::size(names));
    if (!idx) return detail::fail(std::move(idx.error()));
    // {"beta":null} gives the value at index 1, while {"beta":1} fails, because only null counts
    // as unit content here.
    if (content && !content->is_null()) return detail::fail(detail::invalid_type_of(*content, "unit"));
    out = static_cast<T>(*idx);
    return {};
  }

  static void write(Writer& w, const T& v) { w.string(name_of(v)); }
};

// Unions written as one object: the key `tag` with the alternative's name, then the members
// of its struct variant (`variants` lists one struct_variant per alternative of the
// std::variant member `node`, in order). Written only.
template <class T>
struct InternallyTagged {
  // The names are gathered from each variant's `name` in declaration order, so index i matches
  // alternative i of `node`.
  static constexpr auto names() {
    return std::apply(
        [](const auto&... v) { return std::array<std::string_view, sizeof...(v)>{v.name...}; },
        Codec<T>::variants);
  }

  // visit_indexed passes the description of the held alternative together with an index whose i()
  // is a compile-time constant, which std::get needs. The result looks like
  // {<tag>:"Var","name":"x"}, with the tag key coming from Codec<T>::tag.
  static void write(Writer& w, const T& v) {
    const auto& node = v.*(Codec<T>::node);
    detail::visit_indexed(Codec<T>::variants, node.index(), [&](const auto& var, auto i) {
      w.begin_object();
      w.key(Codec<T>::tag);
      w.string(var.name);
      detail::write_members(w, std::get<i()>(node), var.members);
      w.end_object();
      return Status{};
    });
  }
};

namespace detail {
// An enumeration whose codec is its name table.
template <class T>
concept described_enum = std::is_enum_v<T> && std::is_base_of_v<Enum<T>, Codec<T>>;
}  // namespace detail

// Externally tagged unions over the std::variant member `node`; `variants` lists one
// description per alternative of that std::variant, in the same order.
template <class T>
struct Tagged {
  // A function-local static, built on first use and shared by both reads, so the table is not
  // rebuilt for every value.
  static const auto& names() {
    static const auto n = std::apply(
        [](const auto&... v) { return std::array<std::string_view, sizeof...(v)>{v.name...}; },
        Codec<T>::variants);
    return n;
  }

  static Status read(TextReader& r, T& out) {
    const auto& ns = names();
    auto peek = r.skip_ws();
    if (!peek) return detail::fail(r.past_peek(ErrorCode::eof_while_parsing_value));
    // Only a unit alternative may be written as a bare string; from_name_only refuses newtype and
    // struct alternatives with invalid_type.
    if (*peek == '"') {
      auto idx = detail::read_variant_text(r, ns.data(), ns.size());
      if (!idx) return detail::fail(std::move(idx.error()));
      return detail::visit_indexed(Codec<T>::variants, *idx, [&](const auto& var, auto i) {
        return from_name_only<i()>(out, var);
      });
    }
    if (*peek != '{') return detail::fail(r.past_peek(ErrorCode::expected_some_value));
    return detail::read_tagged_braces(r, ns.data(), ns.size(), [&](std::size_t idx) {
      return detail::visit_indexed(Codec<T>::variants, idx, [&](const auto& var, auto i) {
        return content_text<i()>(r, out, var);
      });
    });
  }

  static Status read(const Value& v, T& out) {
    const auto& ns = names();
    // The depth guard is checked before the value is looked at, and its own error is returned when
    // the limit is exceeded.
    detail::ValueDepth depth;
    if (depth.exceeded()) return detail::fail(detail::ValueDepth::error());
    if (const std::string* s = v.as_string()) {
      auto idx = detail::variant_index(*s, ns.data(), ns.size());
      if (!idx) return detail::fail(std::move(idx.error()));
      return detail::visit_indexed(Codec<T>::variants, *idx, [&](const auto& var, auto i) {
        return from_name_only<i()>(out, var);
      });
    }
    const Object* o = v.as_object();
    if (!o) return detail::fail(detail::invalid_type_of(v, "string or map"));
    // {} and {"Num":1,"Text":"a"} are both refused, because the tag must be the object's only key.
    if (o->size() != 1) return detail::fail(Error::invalid_value("map", "map with a single key"));
    auto idx = detail::variant_index(o->begin()->first, ns.data(), ns.size());
    if (!idx) return detail::fail(std::move(idx.error()));
    const Value& content = o->begin()->second;
    return detail::visit_indexed(Codec<T>::variants, *idx, [&](const auto& var, auto i) {
      return content_value<i()>(content, out, var);
    });
  }

  static void write(Writer& w, const T& v) {
    const auto& node = v.*(Codec<T>::node);
    detail::visit_indexed(Codec<T>::variants, node.index(), [&](const auto& var, auto i) {
      write_variant(w, std::get<i()>(node), var);
      return Status{};
    });
  }

 private:
  template <std::size_t I>
  static auto& emplace(T& out) {
    return (out.*(Codec<T>::node)).template emplace<I>();
  }

  template <std::size_t I, class A>
  static Status from_name_only(T& out, const UnitVariant<A>&) {
    emplace<I>(out);
    return {};
  }
  template <std::size_t I, class A, class M>
  static Status from_name_only(T&, const NewtypeVariant<A, M>&) {
    return detail::fail(Error::invalid_type("unit variant", "newtype variant"));
  }
  template <std::size_t I, class A, class Ms>
  static Status from_name_only(T&, const StructVariant<A, Ms>&) {
    return detail::fail(Error::invalid_type("unit variant", "struct variant"));
  }

  template <std::size_t I, class A>
  static Status content_text(TextReader& r, T& out, const UnitVariant<A>&) {
    TEV_TRY(detail::read_unit_text(r));
    emplace<I>(out);
    return {};
  }
  template <std::size_t I, class A, class M>
  static Status content_text(TextReader& r, T& out, const NewtypeVariant<A, M>& var) {
    // The content's codec is chosen from the decayed payload type, either the member's type or,
    // for Whole, the alternative's own.
    auto& payload = var.payload(emplace<I>(out));
    return Codec<std::decay_t<decltype(payload)>>::read(r, payload);
  }
  template <std::size_t I, class A, class Ms>
  static Status content_text(TextReader& r, T& out, const StructVariant<A, Ms>& var) {
    // What builds the message label from "struct variant ", the union's name and the variant's
    // name.
    return detail::read_record_text(r, emplace<I>(out), var.members,
                                    detail::What{"struct variant ", Codec<T>::name, var.name});
  }

  template <std::size_t I, class A>
  static Status content_value(const Value& c, T& out, const UnitVariant<A>&) {
    if (!c.is_null()) return detail::fail(detail::invalid_type_of(c, "unit"));
    emplace<I>(out);
    return {};
  }
  template <std::size_t I, class A, class M>
  static Status content_value(const Value& c, T& out, const NewtypeVariant<A, M>& var) {
    auto& payload = var.payload(emplace<I>(out));
    return Codec<std::decay_t<decltype(payload)>>::read(c, payload);
  }
  template <std::size_t I, class A, class Ms>
  static Status content_value(const Value& c, T& out, const StructVariant<A, Ms>& var) {
    return detail::read_record_value(c, emplace<I>(out), var.members,
                                     detail::What{"struct variant ", Codec<T>::name, var.name});
  }

  // Unit alternatives are written as a bare string, with no enclosing object.
  template <class A>
  static void write_variant(Writer& w, const A&, const UnitVariant<A>& var) {
    w.string(var.name);
  }
  template <class A, class M>
  static void write_variant(Writer& w, const A& alt, const NewtypeVariant<A, M>& var) {
    w.begin_object();
    w.key(var.name);
    const auto& payload = var.payload(alt);
    Codec<std::decay_t<decltype(payload)>>::write(w, payload);
    w.end_object();
  }
  // Written as the name wrapping an object of the members, for example {"Var":{"name":"x"}},
  // matching what content_text reads back.
  template <class A, class Ms>
  static void write_variant(Writer& w, const A& alt, const StructVariant<A, Ms>& var) {
    w.begin_object();
    w.key(var.name);
    w.begin_object();
    detail::write_members(w, alt, var.members);
    w.end_object();
    w.end_object();
  }
};

}  // namespace tev::json
