#include "registry/registry_file.h"

#include <toml++/toml.h>

#include <optional>
#include <sstream>
#include <utility>

namespace tev::registry {
namespace {

// Reading failures carry their text; the position is added where the node has one.
struct Failure {
  std::string text;
  toml::source_position at{};
};

template <class T>
using Read = std::expected<T, Failure>;

std::unexpected<Failure> fail(std::string text, const toml::source_region& where) {
  return std::unexpected(Failure{std::move(text), where.begin});
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// How a message names a value that was met.
std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quoted(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      std::ostringstream s;
      s << node.as_floating_point()->get();
      return "floating point `" + s.str() + "`";
    }
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::none:
      break;
  }
  return "value";
}

std::unexpected<Failure> invalid_type(const toml::node& node, std::string_view expected) {
  return fail("invalid type: " + found(node) + ", expected " + std::string(expected), node.source());
}

Read<std::string> read_string(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return invalid_type(node, "a string");
}

Read<std::vector<std::string>> read_patterns(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return invalid_type(node, "a sequence");
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    auto text = read_string(element);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

std::unexpected<Failure> missing(std::string_view key, const toml::node& owner) {
  return fail("missing field `" + std::string(key) + "`", owner.source());
}

Read<RawNamespace> read_namespace(const toml::node& node) {
  RawNamespace out;
  if (const auto* table = node.as_table()) {
    const toml::node* name = table->get("namespace");
    if (name == nullptr) return missing("namespace", node);
    auto name_text = read_string(*name);
    if (!name_text) return std::unexpected(std::move(name_text.error()));
    const toml::node* patterns = table->get("patterns");
    if (patterns == nullptr) return missing("patterns", node);
    auto list = read_patterns(*patterns);
    if (!list) return std::unexpected(std::move(list.error()));
    out.namespace_ = std::move(*name_text);
    out.patterns = std::move(*list);
    return out;
  }
  if (const auto* array = node.as_array()) {
    if (array->size() != 2) {
      return fail("invalid length " + std::to_string(array->size()) + ", expected struct RawNamespace with 2 elements",
                  node.source());
    }
    auto name_text = read_string(*array->get(0));
    if (!name_text) return std::unexpected(std::move(name_text.error()));
    auto list = read_patterns(*array->get(1));
    if (!list) return std::unexpected(std::move(list.error()));
    out.namespace_ = std::move(*name_text);
    out.patterns = std::move(*list);
    return out;
  }
  return invalid_type(node, "struct RawNamespace");
}

Read<RawRegistry> read_registry(const toml::table& root) {
  RawRegistry out;
  const toml::node* version = root.get("version");
  if (version == nullptr) return missing("version", root);
  const auto* integer = version->as_integer();
  if (integer == nullptr) return invalid_type(*version, "u8");
  const std::int64_t number = integer->get();
  if (number < 0 || number > 255) {
    return fail("invalid value: integer `" + std::to_string(number) + "`, expected u8", version->source());
  }
  out.version = static_cast<std::uint8_t>(number);

  if (const toml::node* name = root.get("default_namespace")) {
    auto text = read_string(*name);
    if (!text) return std::unexpected(std::move(text.error()));
    out.default_namespace = std::move(*text);
  }

  if (const toml::node* namespaces = root.get("namespaces")) {
    const auto* array = namespaces->as_array();
    if (array == nullptr) return invalid_type(*namespaces, "a sequence");
    out.namespaces.reserve(array->size());
    for (const auto& element : *array) {
      auto entry = read_namespace(element);
      if (!entry) return std::unexpected(std::move(entry.error()));
      out.namespaces.push_back(std::move(*entry));
    }
  }
  return out;
}

// The TOML library builds and tears down dotted keys and table headers recursively,
// one stack frame per key part, so a header like [a.a.a...] tens of thousands of parts
// long overflows the stack. Key parts are separated by dots, and a key never spans a
// line, so capping the dots outside strings and comments on each line bounds that
// depth (the library already bounds nested arrays and inline tables). Only absurd
// files are refused: a registry line with over a thousand dots.
constexpr std::size_t kMaxDotsPerLine = 1024;

std::optional<std::string> excessive_nesting(std::string_view text) {
  std::size_t line = 1, line_start = 0, dots = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = ++i;
      dots = 0;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      const std::size_t quotes = text.compare(i, 3, std::string(3, c)) == 0 ? 3 : 1;
      const std::string close(quotes, c);
      i += quotes;
      while (i < text.size() && text.compare(i, quotes, close) != 0) {
        if (text[i] == '\n') {
          if (quotes == 1) break;  // unterminated: the library reports it
          ++line;
          line_start = i + 1;
          dots = 0;
        } else if (c == '"' && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i;  // the escaped character cannot close the string
        }
        ++i;
      }
      if (i < text.size() && text[i] != '\n') {
        // A multi-line string may end with up to two quotes of its own before the three
        // that close it.
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == c && run < (quotes == 3 ? 5u : 1u)) ++run;
        i += run;
      }
    } else {
      if (c == '.' && ++dots > kMaxDotsPerLine) {
        return "keys nested too deeply: more than " + std::to_string(kMaxDotsPerLine) +
               " dots outside strings on one line at line " +
               std::to_string(line) + " column " + std::to_string(i - line_start + 1);
      }
      ++i;
    }
  }
  return std::nullopt;
}

std::string positioned(std::string text, const toml::source_position& at) {
  if (at.line == 0) return text;
  return text + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

}  // namespace

std::expected<RawRegistry, std::string> read_registry_toml(std::string_view text) {
  if (auto refused = excessive_nesting(text)) return std::unexpected(std::move(*refused));
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(positioned(std::string(e.description()), e.source().begin));
  }
  auto raw = read_registry(root);
  if (!raw) return std::unexpected(positioned(std::move(raw.error().text), raw.error().at));
  return std::move(*raw);
}

}  // namespace tev::registry
