/*
 * Prints a parsed file in canonical form into a single string buffer. print_file resets the buffer
 * and level, places the scanned comments against declarations with place_comments, then writes the
 * header comments, header annotations, imports and each declaration with its comments, in that
 * order. Each declaration kind has a print overload that writes its keyword line and puts
 * continuation lines one level deeper through line_at_next_level. Indentation depth lives in
 * level_, which print_declaration restores after each declaration. Expressions go through
 * write_expression_source, and JSON values go through write_annotation_value.
 */
#include "formatter/printer.h"

#include <algorithm>
#include <utility>

#include "formatter/expression_writer.h"
#include "json/number.h"
#include "json/writer.h"
#include "language/policy.h"
#include "language/source_words.h"
#include "model/metric.h"
#include "model/target_format.h"
#include "support/decimal.h"

namespace tev::formatter {
namespace {

using policy::Expression;

std::string_view target_word(model::TargetFormat format) {
  switch (format) {
    case model::TargetFormat::Calm: return "calm";
    case model::TargetFormat::Kg: return "kg";
    case model::TargetFormat::Sbvr: return "sbvr";
    case model::TargetFormat::Protobuf: return "protobuf";
  }
  // Reached only by a value outside the enumerators listed.
  return "";
}

std::string_view severity_word(model::MetricSeverity severity) {
  switch (severity) {
    case model::MetricSeverity::Info: return "info";
    case model::MetricSeverity::Warning: return "warning";
    case model::MetricSeverity::Error: return "error";
    case model::MetricSeverity::Critical: return "critical";
  }
  return "";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// DIGIT+ "." DIGIT+ "." DIGIT+
bool is_version(std::string_view text) {
  int groups = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An empty group, from a leading, doubled or trailing dot, fails.
    if (i == start) return false;
    ++groups;
    if (i == text.size()) return groups == 3;
    if (text[i] != '.' || groups == 3) return false;
    ++i;
  }
}

bool all_strings(const json::Object& object) {
  return std::all_of(object.begin(), object.end(),
                     [](const auto& entry) { return entry.second.is_string(); });
}

}  // namespace

Printer::Printer(FormatConfig config, std::vector<SourceComment> header_comments,
                 const SourceLayout* layout)
    : config_(config), header_comments_(std::move(header_comments)), layout_(layout) {}

// Writes level_ units of indentation: one tab each, or indent_width spaces each.
void Printer::write_indent() {
  for (std::size_t i = 0; i < level_; ++i) {
    if (config_.use_tabs) {
      out_ += '\t';
    } else {
      out_.append(config_.indent_width, ' ');
    }
  }
}

void Printer::newline() { out_ += '\n'; }

void Printer::write_quoted(std::string_view text) { policy::append_source_quoted(out_, text); }

void Printer::write_expression(const policy::Expression& expression) {
  write_expression_source(out_, expression);
}

// Starts a continuation line one level below the current one, and leaves level_ unchanged.
void Printer::line_at_next_level() {
  newline();
  ++level_;
  write_indent();
  --level_;
}

// The JSON library's digits ("2.0", "12.5") unless they take an exponent, which the
// language's numbers do not have, or would not read back.
void Printer::write_number(double value) {
  out_ += support::reading_back_text(value, json::format_double(value));
}

// The compact JSON text of an annotation or mapping value, except for numbers: the language's
// numbers have no exponent (see write_number).
void Printer::write_annotation_value(const json::Value& value) {
  switch (value.kind()) {
    // Strings use JSON quoting here, unlike the language quoting in write_quoted.
    case json::Kind::String: json::append_quoted(out_, value.get_string()); return;
    case json::Kind::Bool: out_ += value.get_bool() ? "true" : "false"; return;
    case json::Kind::F64: write_number(value.get_f64()); return;
    case json::Kind::Object: {
      out_ += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_object()) {
        if (!first) out_ += ',';
        first = false;
        json::append_quoted(out_, key);
        out_ += ':';
        write_annotation_value(member);
      }
      out_ += '}';
      return;
    }
    case json::Kind::Array: {
      out_ += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out_ += ',';
        first = false;
        write_annotation_value(element);
      }
      out_ += ']';
      return;
    }
    // Null and the remaining kinds fall back to the JSON writer's text.
    default: out_ += json::to_string(value); return;
  }
}

// Property renames are written back in the "source" -> "target" form they were read from.
void Printer::write_field_block(const model::Attributes& fields,
                                void (Printer::*write_value)(const json::Value&)) {
  // Fields a and b give "{ a: ..., b: ... }", with each value written by write_value.
  out_ += "{ ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out_ += ", ";
    first = false;
    out_ += field + ": ";
    (this->*write_value)(value);
  }
  out_ += " }";
}

void Printer::write_projection_value(const json::Value& value) {
  // Only an object whose values are all strings gets the arrow form; anything else is written as
  // an annotation value.
  if (!value.is_object() || !all_strings(value.get_object())) {
    write_annotation_value(value);
    return;
  }
  // An empty object is written as "{}".
  if (value.get_object().empty()) {
    out_ += "{}";
    return;
  }
  out_ += "{ ";
  bool first = true;
  for (const auto& [from, to] : value.get_object()) {
    if (!first) out_ += ", ";
    first = false;
    write_quoted(from);
    out_ += " -> ";
    write_quoted(to.get_string());
  }
  out_ += " }";
}

// The builder stores a replaced name with its version as "{name} v{version}"; only such a
// trailing version is split off again, so a name that itself contains " v" stays whole.
void Printer::write_replaces(const json::Value& value) {
  const std::string& text = value.get_string();
  line_at_next_level();
  out_ += "@replaces ";
  const std::size_t at = text.rfind(" v");
  // Example: "Order v1.2.0" is written as "Order" v1.2.0, while "Order vNext" is quoted whole.
  if (at != std::string::npos && is_version(std::string_view(text).substr(at + 2))) {
    write_quoted(std::string_view(text).substr(0, at));
    out_ += " v";
    out_ += text.substr(at + 2);
  } else {
    write_quoted(text);
  }
}

// Keys are stored lower-cased. Lower-casing keeps letters letters except for one character:
// U+0130 becomes "i" + U+0307, and the combining dot cannot stand in an identifier, so it is
// written as U+0130 again (which lower-cases to the same key).
void Printer::write_annotation_key(std::string_view key) {
  static constexpr std::string_view kDottedI = "i\xCC\x87";
  std::size_t at = 0;
  while (true) {
    std::size_t found = key.find(kDottedI, at);
    // Copies the text up to the next match, or the rest of it when none is left.
    out_ += key.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at);
    if (found == std::string_view::npos) return;
    out_ += "\xC4\xB0";
    at = found + kDottedI.size();
  }
}

// Entities and resources carry only "replaces" and "changes"; a flow's other annotations
// (`generic`) are written too, each on its own line, so formatting never drops them.
void Printer::write_model_annotations(const model::Attributes& annotations, bool generic) {
  const json::Value* replaces = annotations.find("replaces");
  const json::Value* changes = annotations.find("changes");
  // A "replaces" that is not a string, or a "changes" that is not an array, gets no line of its
  // own; for flows, it is then written by the generic loop below.
  const bool replaces_line = replaces != nullptr && replaces->is_string();
  const bool changes_line = changes != nullptr && changes->is_array();
  if (replaces_line) write_replaces(*replaces);
  if (changes_line) {
    line_at_next_level();
    out_ += "@changes [";
    bool first = true;
    for (const auto& element : changes->get_array()) {
      if (!first) out_ += ", ";
      first = false;
      if (element.is_string()) write_quoted(element.get_string());
    }
    out_ += ']';
  }
  if (!generic) return;
  // Each remaining annotation is written as "@key value" on its own line, with its key passed
  // through write_annotation_key.
  for (const auto& [key, value] : annotations) {
    if ((key == "replaces" && replaces_line) || (key == "changes" && changes_line)) continue;
    line_at_next_level();
    out_ += '@';
    write_annotation_key(key);
    out_ += ' ';
    write_annotation_value(value);
  }
}

void Printer::print_declaration(const parser::Spanned& declaration) {
  // A declaration's print may move level_; the saved depth is restored so the next declaration
  // starts there, and every declaration ends with a line feed.
  const std::size_t saved = level_;
  print_node(declaration.node);
  level_ = saved;
  newline();
}

void Printer::print_node(const parser::AstNode& node) {
  std::visit([&](const auto& declaration) { print(declaration); }, node.value);
}

void Printer::print(const parser::AstNode::Export& n) {
  out_ += "export ";
  // An export with no inner declaration prints only "export ".
  if (n.declaration) print_node(n.declaration->node);
}

void Printer::print(const parser::AstNode::Entity& n) {
  out_ += "Entity ";
  write_quoted(n.name);
  if (n.version) out_ += " v" + *n.version;
  write_model_annotations(n.annotations, false);
  // Annotation lines come before the domain clause, so " in {domain}" ends up on the last
  // annotation line.
  if (n.domain) out_ += " in " + *n.domain;
}

void Printer::print(const parser::AstNode::Resource& n) {
  out_ += "Resource ";
  write_quoted(n.name);
  write_model_annotations(n.annotations, false);
  if (n.unit_name) out_ += ' ' + *n.unit_name;
  if (n.domain) out_ += " in " + *n.domain;
}

void Printer::print(const parser::AstNode::Flow& n) {
  out_ += "Flow ";
  write_quoted(n.resource_name);
  write_model_annotations(n.annotations, true);
  out_ += " from ";
  write_quoted(n.from_entity);
  out_ += " to ";
  write_quoted(n.to_entity);
  if (n.quantity) out_ += " quantity " + n.quantity->to_string();
}

void Printer::print(const parser::AstNode::Pattern& n) {
  out_ += "Pattern ";
  write_quoted(n.name);
  out_ += " matches ";
  write_quoted(n.regex);
}

void Printer::print(const parser::AstNode::Role& n) {
  out_ += "Role ";
  write_quoted(n.name);
  if (n.domain) out_ += " in " + *n.domain;
}

void Printer::print(const parser::AstNode::Relation& n) {
  out_ += "Relation ";
  write_quoted(n.name);
  line_at_next_level();
  out_ += "subject: ";
  write_quoted(n.subject_role);
  line_at_next_level();
  out_ += "predicate: ";
  write_quoted(n.predicate);
  line_at_next_level();
  out_ += "object: ";
  write_quoted(n.object_role);
  if (n.via_flow) {
    line_at_next_level();
    out_ += "via: flow ";
    write_quoted(*n.via_flow);
  }
}

void Printer::print(const parser::AstNode::Dimension& n) {
  out_ += "Dimension ";
  write_quoted(n.name);
}

void Printer::print(const parser::AstNode::UnitDeclaration& n) {
  out_ += "Unit ";
  write_quoted(n.symbol);
  out_ += " of ";
  write_quoted(n.dimension);
  out_ += " factor " + n.factor.to_string() + " base ";
  write_quoted(n.base_unit);
}

void Printer::print(const parser::AstNode::Policy& n) {
  const auto& meta = n.metadata;
  out_ += "Policy " + n.name;
  // The per clause is written only when kind, modality and priority are all present.
  if (meta.kind && meta.modality && meta.priority) {
    out_ += " per ";
    out_ += policy::to_string(*meta.kind);
    out_ += ' ';
    out_ += policy::to_string(*meta.modality);
    out_ += " priority " + std::to_string(*meta.priority);
  }
  if (meta.rationale) {
    line_at_next_level();
    out_ += "@rationale ";
    write_quoted(*meta.rationale);
  }
  if (!meta.tags.empty()) {
    line_at_next_level();
    out_ += "@tags [";
    for (std::size_t i = 0; i < meta.tags.size(); ++i) {
      if (i > 0) out_ += ", ";
      write_quoted(meta.tags[i]);
    }
    out_ += ']';
  }
  if (n.version) {
    line_at_next_level();
    out_ += 'v' + *n.version;
  }
  line_at_next_level();
  out_ += "as: ";
  write_expression(n.expression);
}

void Printer::print(const parser::AstNode::Instance& n) {
  out_ += "Instance " + n.name + " of ";
  write_quoted(n.entity_type);
  // Fields are sorted by name through pointers, so the AST is left untouched; each goes on its own
  // line, with a comma after every field but the last.
  if (n.fields.size() > 0) {
    std::vector<const std::pair<std::string, policy::Expression>*> fields;
    for (const auto& entry : n.fields) fields.push_back(&entry);
    std::sort(fields.begin(), fields.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    out_ += " {";
    newline();
    ++level_;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      write_indent();
      out_ += fields[i]->first + ": ";
      write_expression(fields[i]->second);
      if (i + 1 < fields.size()) out_ += ',';
      newline();
    }
    --level_;
    write_indent();
    out_ += '}';
  }
}

void Printer::print(const parser::AstNode::ConceptChange& n) {
  out_ += "ConceptChange ";
  write_quoted(n.name);
  line_at_next_level();
  out_ += "@from_version v" + n.from_version;
  line_at_next_level();
  out_ += "@to_version v" + n.to_version;
  line_at_next_level();
  out_ += "@migration_policy " + n.migration_policy;
  line_at_next_level();
  out_ += n.breaking_change ? "@breaking_change true" : "@breaking_change false";
}

void Printer::print(const parser::AstNode::Metric& n) {
  const auto& meta = n.metadata;
  out_ += "Metric ";
  write_quoted(n.name);
  out_ += " as:";
  line_at_next_level();
  write_expression(n.expression);
  if (meta.refresh_interval) {
    line_at_next_level();
    // Durations are written in whole seconds, with the unit "seconds".
    out_ += "@refresh_interval " + std::to_string(meta.refresh_interval->whole_seconds()) +
            " \"seconds\"";
  }
  if (meta.unit) {
    line_at_next_level();
    out_ += "@unit ";
    write_quoted(*meta.unit);
  }
  if (meta.threshold) {
    line_at_next_level();
    out_ += "@threshold " + meta.threshold->to_string();
  }
  if (meta.severity) {
    line_at_next_level();
    out_ += "@severity \"";
    out_ += severity_word(*meta.severity);
    out_ += '"';
  }
  if (meta.target) {
    line_at_next_level();
    out_ += "@target " + meta.target->to_string();
  }
  if (meta.window) {
    line_at_next_level();
    out_ += "@window " + std::to_string(meta.window->whole_seconds()) + " \"seconds\"";
  }
}

// "{Keyword} "name" for target {", one rule a line, then "}". A rule is its primitive type and
// name, `between` (the mapping's target type), and its field block.
template <class Rule, class Between>
void Printer::write_rule_block(std::string_view keyword, const std::string& name,
                               model::TargetFormat target, const std::vector<Rule>& rules,
                               Between between, void (Printer::*write_value)(const json::Value&)) {
  // Each rule takes one indented line, and the closing brace goes at the block's own level.
  out_ += keyword;
  out_ += ' ';
  write_quoted(name);
  out_ += " for ";
  out_ += target_word(target);
  out_ += " {";
  newline();
  ++level_;
  for (const auto& rule : rules) {
    write_indent();
    out_ += rule.primitive_type + ' ';
    write_quoted(rule.primitive_name);
    between(rule);
    write_field_block(rule.fields, write_value);
    newline();
  }
  --level_;
  write_indent();
  out_ += '}';
}

void Printer::print(const parser::AstNode::MappingDecl& n) {
  write_rule_block(
      "Mapping", n.name, n.target, n.rules,
      [&](const auto& rule) { out_ += " -> " + rule.target_type + ' '; },
      &Printer::write_annotation_value);
}

void Printer::print(const parser::AstNode::ProjectionDecl& n) {
  // Projection overrides have no target type; their values take the arrow form for renames.
  write_rule_block(
      "Projection", n.name, n.target, n.overrides, [&](const auto&) { out_ += ' '; },
      &Printer::write_projection_value);
}

void Printer::write_comment_lines(const std::vector<const SourceComment*>& comments) {
  for (const SourceComment* comment : comments) {
    // Comments are rewritten as "// " plus the trimmed text, so the spacing after the slashes
    // comes out the same every time.
    out_ += "// " + comment->text;
    newline();
  }
}

void Printer::place_comments(const parser::Ast& ast) {
  const auto& decls = ast.declarations;
  // One slot per declaration, reset on each call; with no layout, every slot stays empty.
  per_declaration_.assign(decls.size(), {});
  if (layout_ == nullptr) return;

  // The line of the last code character of each declaration: code before the next
  // declaration belongs to it, whitespace and comments do not.
  std::vector<std::size_t> last_line(decls.size());
  for (std::size_t i = 0; i < decls.size(); ++i) {
    if (i + 1 == decls.size()) {
      // The last declaration owns code down to the file's last code line.
      last_line[i] = layout_->last_code_line_up_to(layout_->first_code_column.size());
      continue;
    }
    const auto& next = decls[i + 1];
    const std::size_t first = next.line <= layout_->first_code_column.size()
                                  ? layout_->first_code_column[next.line - 1]
                                  : 0;
    last_line[i] = (first != 0 && first < next.column)
                       ? next.line
                       : layout_->last_code_line_up_to(next.line - 1);
  }

  // Without header annotations and imports, comments written above the first declaration
  // would open the file and be read back as the leading block; they are printed as part of it
  // (rather than beside it) so that a second run finds the same layout.
  const auto& meta = ast.metadata;
  const bool header_code = meta.namespace_ || meta.version || meta.owner || meta.profile ||
                           !meta.imports.empty();
  // The leading block is a prefix of the file's comments.
  const std::size_t header_end = header_comments_.empty() ? 0 : header_comments_.back().line;

  // Comments come in line order, so the declarations that start before them only grow.
  std::size_t started = 0;
  for (const auto& [line, comments] : layout_->comments) {
    // Comments in the leading block are already printed by print_file and are skipped here.
    if (line <= header_end) continue;
    for (const SourceComment& comment : comments) {
      // Moves past every declaration that starts before the comment, so started - 1 is the last
      // declaration opened before it.
      while (started < decls.size() &&
             (decls[started].line < comment.line ||
              (decls[started].line == comment.line && decls[started].column < comment.column))) {
        ++started;
      }
      // A comment before any declaration goes above the first declaration, or into before_first_
      // in a file with no declarations.
      if (started == 0) {
        if (decls.empty()) {
          before_first_.push_back(&comment);
        } else {
          per_declaration_[0].above.push_back(&comment);
        }
        continue;
      }
      const std::size_t i = started - 1;
      // Within the declaration's span, a trailing comment on its last code line is written after
      // it on the same line; the others go above it, except that inside the first declaration of a
      // file without header code they join the header.
      if (comment.line <= last_line[i]) {
        if (comment.trailing && comment.line == last_line[i]) {
          per_declaration_[i].trailing = &comment;
        } else if (i == 0 && !header_code) {
          // Copied by value, because print_file appends these to header_comments_.
          moved_to_header_.push_back(comment);
        } else {
          per_declaration_[i].above.push_back(&comment);
        }
      } else if (i + 1 < decls.size()) {
        per_declaration_[i + 1].above.push_back(&comment);
      } else {
        after_last_.push_back(&comment);
      }
    }
  }
}

std::string Printer::print_file(const parser::Ast& ast) {
  // The buffer and indentation are reset before printing.
  out_.clear();
  level_ = 0;
  place_comments(ast);

  // Comments moved by place_comments join the leading block, after the scanned header comments.
  header_comments_.insert(header_comments_.end(), moved_to_header_.begin(), moved_to_header_.end());
  for (const auto& comment : header_comments_) {
    out_ += "// " + comment.text;
    newline();
  }
  // A blank line separates the comment block from whatever follows it.
  if (!header_comments_.empty()) newline();

  const auto& meta = ast.metadata;
  bool annotation_written = false;
  // Each present metadata value gets one line of the form @name "value".
  auto header_annotation = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    out_ += name;
    write_quoted(*value);
    newline();
    annotation_written = true;
  };
  header_annotation("@namespace ", meta.namespace_);
  header_annotation("@version ", meta.version);
  header_annotation("@owner ", meta.owner);
  header_annotation("@profile ", meta.profile);
  // A blank line goes between header annotations and imports only when both are present.
  if (annotation_written && !meta.imports.empty()) newline();

  std::vector<const parser::ImportDecl*> imports;
  for (const auto& import : meta.imports) imports.push_back(&import);
  if (config_.sort_imports) {
    // The sort is stable, so imports from the same module keep their source order.
    std::stable_sort(imports.begin(), imports.end(), [](const auto* a, const auto* b) {
      return a->from_module < b->from_module;
    });
  }
  for (const parser::ImportDecl* import : imports) {
    out_ += "import ";
    if (auto* wildcard = std::get_if<parser::ImportSpecifier::Wildcard>(&import->specifier.form)) {
      out_ += "* as " + wildcard->alias;
    } else {
      // A specifier that is not a wildcard is taken to be the named form.
      const auto& named = std::get<parser::ImportSpecifier::Named>(import->specifier.form);
      out_ += "{ ";
      for (std::size_t i = 0; i < named.items.size(); ++i) {
        if (i > 0) out_ += ", ";
        out_ += named.items[i].name;
        if (named.items[i].alias) out_ += " as " + *named.items[i].alias;
      }
      out_ += " }";
    }
    out_ += " from ";
    write_quoted(import->from_module);
    newline();
  }
  const bool header_written = annotation_written || !meta.imports.empty();

  for (std::size_t i = 0; i < ast.declarations.size(); ++i) {
    // Declarations are separated by blank lines, and the first is also separated from any header
    // written above it.
    if (i > 0 || header_written) newline();
    write_comment_lines(per_declaration_[i].above);
    print_declaration(ast.declarations[i]);
    if (const SourceComment* trailing = per_declaration_[i].trailing) {
      // Drops the line feed that print_declaration wrote, so the trailing comment joins the
      // declaration's last line.
      out_.pop_back();
      out_ += " // " + trailing->text;
      newline();
    }
  }
  // In a file with no declarations, leftover comments follow the header, after a blank line unless
  // nothing precedes them.
  if (!before_first_.empty()) {
    if (!out_.empty()) newline();
    write_comment_lines(before_first_);
  }
  if (!after_last_.empty()) {
    newline();
    write_comment_lines(after_last_);
  }

  // With insert_final_newline set, even an empty output receives a line feed.
  if (config_.insert_final_newline && (out_.empty() || out_.back() != '\n')) newline();
  // The buffer is moved out; the next print_file clears it before writing.
  return std::move(out_);
}

}  // namespace tev::formatter
