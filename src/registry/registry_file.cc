#include "registry/registry_file.h"

#include <toml++/toml.h>

#include <optional>
#include <sstream>
#include <utility>

#include "support/try.h"

namespace tev::registry {
namespace {

using Fault = RegistryFileError::Kind;

template <class T>
using Read = std::expected<T, RegistryFileError>;

// A failure at the start of `where` (which has no position when the node was not read from
// the text).
std::unexpected<RegistryFileError> fail(Fault kind, std::string found, std::string_view expected,
                                        const toml::source_region& where) {
  return std::unexpected(
      RegistryFileError{kind, std::move(found), std::string(expected), where.begin.line, where.begin.column});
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
      std::string text = s.str();
      // `1.0` must not read as the integer 1.
      if (text.find_first_of(".ein") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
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

std::unexpected<RegistryFileError> invalid_type(const toml::node& node, std::string_view expected) {
  return fail(Fault::InvalidType, found(node), expected, node.source());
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
    TEV_TRY(text);
    out.push_back(std::move(*text));
  }
  return out;
}

std::unexpected<RegistryFileError> missing(std::string_view key, const toml::node& owner) {
  return fail(Fault::MissingField, std::string(key), {}, owner.source());
}

Read<RawNamespace> read_namespace(const toml::node& node) {
  RawNamespace out;
  if (const auto* table = node.as_table()) {
    const toml::node* name = table->get("namespace");
    if (name == nullptr) return missing("namespace", node);
    auto name_text = read_string(*name);
    TEV_TRY(name_text);
    const toml::node* patterns = table->get("patterns");
    if (patterns == nullptr) return missing("patterns", node);
    auto list = read_patterns(*patterns);
    TEV_TRY(list);
    out.namespace_ = std::move(*name_text);
    out.patterns = std::move(*list);
    return out;
  }
  if (const auto* array = node.as_array()) {
    if (array->size() != 2) {
      return fail(Fault::InvalidLength, std::to_string(array->size()), "struct RawNamespace with 2 elements",
                  node.source());
    }
    auto name_text = read_string(*array->get(0));
    TEV_TRY(name_text);
    auto list = read_patterns(*array->get(1));
    TEV_TRY(list);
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
    return fail(Fault::InvalidValue, "integer `" + std::to_string(number) + "`", "u8", version->source());
  }
  out.version = static_cast<std::uint8_t>(number);

  if (const toml::node* name = root.get("default_namespace")) {
    auto text = read_string(*name);
    TEV_TRY(text);
    out.default_namespace = std::move(*text);
  }

  if (const toml::node* namespaces = root.get("namespaces")) {
    const auto* array = namespaces->as_array();
    if (array == nullptr) return invalid_type(*namespaces, "a sequence");
    out.namespaces.reserve(array->size());
    for (const auto& element : *array) {
      auto entry = read_namespace(element);
      TEV_TRY(entry);
      out.namespaces.push_back(std::move(*entry));
    }
  }
  return out;
}

// The TOML library builds and tears down tables recursively, one stack frame per level,
// so a file nesting tens of thousands of tables overflows the stack. Levels come from
// the parts of a table header, the parts of a dotted key, and each inline table or array
// a value opens, whose own keys and elements nest further; arrays may span lines, so
// the depth is followed across the whole file, not per line. The scan reads just enough
// TOML to count levels and leaves every malformation to the library. Only absurd files
// are refused.
constexpr std::size_t kMaxDepth = 1024;

class DepthScan {
 public:
  explicit DepthScan(std::string_view text) : t_(text) {}

  std::optional<RegistryFileError> run() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '\n') {
        newline();
        ++i_;
        if (stack_.empty()) {
          line_start_pending_ = true;
          in_key_ = false;
        }
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      if (c == '#') {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
        continue;
      }
      if (line_start_pending_) {
        line_start_pending_ = false;
        if (c == '[') {
          if (auto refused = header()) return refused;
          continue;
        }
        in_key_ = true;
        depth_ = header_depth_ + 1;
        if (depth_ > kMaxDepth) return refuse();
      }
      if (c == '"' || c == '\'') {
        skip_string(c);
        continue;
      }
      if (auto refused = in_key_ ? key_char(c) : value_char(c)) return refused;
      ++i_;
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    bool table;
    std::size_t depth;  // the container's own level
  };

  std::optional<RegistryFileError> key_char(char c) {
    if (c == '.') {
      if (++depth_ > kMaxDepth) return refuse();
    } else if (c == '=') {
      in_key_ = false;  // the value sits at the key's level
    } else if (c == '}') {
      close();
    }
    return std::nullopt;
  }

  std::optional<RegistryFileError> value_char(char c) {
    if (c == '{' || c == '[') {
      stack_.push_back(Frame{c == '{', depth_});
      ++depth_;  // the level of the first key or element inside
      in_key_ = c == '{';
      if (depth_ > kMaxDepth) return refuse();
    } else if (c == ',') {
      if (!stack_.empty()) {
        depth_ = stack_.back().depth + 1;
        in_key_ = stack_.back().table;
      }
    } else if (c == ']' || c == '}') {
      close();
    }
    return std::nullopt;
  }

  void close() {
    if (stack_.empty()) return;
    depth_ = stack_.back().depth;
    stack_.pop_back();
    in_key_ = false;
  }

  // A `[table]` or `[[array.of.tables]]` header: its level is its number of parts.
  std::optional<RegistryFileError> header() {
    ++i_;
    if (i_ < t_.size() && t_[i_] == '[') ++i_;
    std::size_t parts = 1;
    while (i_ < t_.size() && t_[i_] != ']' && t_[i_] != '\n') {
      const char c = t_[i_];
      if (c == '"' || c == '\'') {
        skip_string(c);
        continue;
      }
      if (c == '.' && ++parts > kMaxDepth) return refuse();
      ++i_;
    }
    header_depth_ = parts;
    while (i_ < t_.size() && t_[i_] != '\n') ++i_;  // the closing brackets and a comment
    return std::nullopt;
  }

  void skip_string(char quote) {
    const std::size_t quotes = t_.compare(i_, 3, std::string(3, quote)) == 0 ? 3 : 1;
    const std::string close(quotes, quote);
    i_ += quotes;
    while (i_ < t_.size() && t_.compare(i_, quotes, close) != 0) {
      if (t_[i_] == '\n') {
        if (quotes == 1) return;  // unterminated: the library reports it
        newline();
      } else if (quote == '"' && t_[i_] == '\\' && i_ + 1 < t_.size() && t_[i_ + 1] != '\n') {
        ++i_;  // the escaped character cannot close the string
      }
      ++i_;
    }
    // A multi-line string may end with up to two quotes of its own before the three
    // that close it.
    std::size_t run = 0;
    while (i_ + run < t_.size() && t_[i_ + run] == quote && run < (quotes == 3 ? 5u : 1u)) ++run;
    i_ += run;
  }

  void newline() {
    ++line_;
    line_start_ = i_ + 1;
  }

  RegistryFileError refuse() const {
    return RegistryFileError{Fault::TooDeep, {}, {}, line_, i_ - line_start_ + 1};
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::size_t line_ = 1, line_start_ = 0;
  bool line_start_pending_ = true;
  bool in_key_ = false;
  std::size_t header_depth_ = 0;
  std::size_t depth_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

std::string RegistryFileError::message() const {
  std::string text;
  switch (kind) {
    case Kind::TooDeep:
      text = "tables nested too deeply: more than " + std::to_string(kMaxDepth) + " levels";
      break;
    case Kind::Syntax:
      text = found;
      break;
    case Kind::MissingField:
      text = "missing field `" + found + "`";
      break;
    case Kind::InvalidType:
      text = "invalid type: " + found + ", expected " + expected;
      break;
    case Kind::InvalidValue:
      text = "invalid value: " + found + ", expected " + expected;
      break;
    case Kind::InvalidLength:
      text = "invalid length " + found + ", expected " + expected;
      break;
  }
  if (line == 0) return text;
  return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<RawRegistry, RegistryFileError> read_registry_toml(std::string_view text) {
  if (auto refused = DepthScan(text).run()) return std::unexpected(std::move(*refused));
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position at = e.source().begin;
    return std::unexpected(RegistryFileError{Fault::Syntax, std::string(e.description()), {}, at.line, at.column});
  }
  return read_registry(root);
}

}  // namespace tev::registry
