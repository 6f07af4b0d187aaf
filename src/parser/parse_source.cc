/*
 * Turns source text into an Ast, or into the first error met. A parser failure becomes a
 * SyntaxError carrying the parser's position. Each program root is then walked: file_header parts
 * fill the metadata through read_file_header, and each child of a declaration part goes to
 * build_declaration with one shared PositionTracker. A counting pass runs first so that the
 * declaration list is reserved once. The TEV_TRY macros pass each error straight up, dropping
 * anything built so far.
 */
#include "parser/parse_source.h"

#include <string>
#include <utility>

#include "parser/builder_support.h"
#include "parser/declaration_builder.h"
#include "parser/grammar.h"
#include "parser/literals.h"
#include "parser/position_tracker.h"
#include "support/try.h"

namespace tev::parser {
namespace {

using detail::grammar;

// The node must give a name, then a string literal. A repeated annotation overwrites the earlier
// one, so the last in the header wins.
std::expected<void, ParseError> read_annotation(const ParseNode& node, FileMetadata& metadata) {
  NodeCursor c(node);
  auto name = c.next();
  if (!name) return grammar("Expected annotation name");
  auto value_node = c.next();
  if (!value_node) return grammar("Expected annotation value");
  std::string key = lowercase_text(*name);
  std::string value;
  // The value is read before the key is checked, so a bad literal is reported ahead of an unknown
  // key.
  TEV_TRY_ASSIGN(value, parse_string_literal(*value_node));
  if (key == "namespace") {
    metadata.namespace_ = std::move(value);
  } else if (key == "version") {
    metadata.version = std::move(value);
  } else if (key == "owner") {
    metadata.owner = std::move(value);
  } else if (key == "profile") {
    metadata.profile = std::move(value);
  } else {
    return grammar("Unknown annotation: " + key);
  }
  return {};
}

std::expected<ImportDecl, ParseError> read_import(const ParseNode& node) {
  NodeCursor c(node);
  auto spec = c.next();
  if (!spec) return grammar("Missing import specifier");
  auto source = c.next();
  if (!source) return grammar("Missing import source");
  ParseNode form = *spec;
  // The specifier may come wrapped in an import_specifier node; its first child carries the named
  // or wildcard form.
  if (form.rule() == Rule::import_specifier && !form.children().empty()) form = form.children().front();
  ImportDecl import;
  if (form.rule() == Rule::import_named) {
    ImportSpecifier::Named named;
    for (ParseNode item : form.children()) {
      // Children of other rules are skipped.
      if (item.rule() != Rule::import_item) continue;
      NodeCursor ic(item);
      auto item_name = ic.next();
      if (!item_name) return grammar("Expected import item name");
      ImportItem entry{identifier_text(*item_name), std::nullopt};
      // An optional second child is the item's alias.
      if (auto alias = ic.next()) entry.alias = identifier_text(*alias);
      named.items.push_back(std::move(entry));
    }
    import.specifier.form = std::move(named);
  } else if (form.rule() == Rule::import_wildcard) {
    auto alias = form.children();
    // A wildcard import needs its alias child.
    if (alias.empty()) return grammar("Expected alias for wildcard import");
    import.specifier.form = ImportSpecifier::Wildcard{identifier_text(alias.front())};
  } else {
    return grammar("Unexpected import specifier: " + std::string(rule_name(form.rule())));
  }
  // The module source is read last, so errors in the specifier are reported first.
  TEV_TRY_ASSIGN(import.from_module, parse_string_literal(*source));
  return import;
}

}  // namespace

std::expected<void, ParseError> read_file_header(const ParseNode& header, FileMetadata& metadata) {
  // Children of other rules are ignored; imports keep their source order.
  for (ParseNode h : header.children()) {
    if (h.rule() == Rule::annotation) {
      TEV_TRY(read_annotation(h, metadata));
    } else if (h.rule() == Rule::import_decl) {
      auto import = read_import(h);
      TEV_TRY(import);
      metadata.imports.push_back(std::move(*import));
    }
  }
  return {};
}

std::expected<Ast, ParseError> parse_source(std::string_view source) {
  auto tree = DslParser::parse(Rule::program, source);
  if (!tree) {
    const ParseFailure& f = tree.error();
    return std::unexpected(ParseError{SyntaxError{f.message(), f.line, f.column}});
  }
  Ast ast;
  // One hop per top-level part: sizing the list up front spares moving every declaration
  // built so far each time it would grow.
  std::size_t declarations = 0;
  // The first pass only counts declarations; it must skip the same non-program roots as the second
  // pass.
  for (ParseNode top : tree->roots()) {
    if (top.rule() != Rule::program) continue;
    for (ParseNode part : top.children()) {
      if (part.rule() == Rule::declaration) declarations += part.children().size();
    }
  }
  ast.declarations.reserve(declarations);
  // One tracker over the whole source, shared by every declaration built below.
  PositionTracker positions(source);
  for (ParseNode top : tree->roots()) {
    if (top.rule() != Rule::program) continue;
    for (ParseNode part : top.children()) {
      if (part.rule() == Rule::file_header) {
        TEV_TRY(read_file_header(part, ast.metadata));
      } else if (part.rule() == Rule::declaration) {
        // Each child of a declaration part is one declaration; the first failure ends the parse.
        for (ParseNode d : part.children()) {
          auto spanned = build_declaration(d, positions);
          TEV_TRY(spanned);
          ast.declarations.push_back(std::move(*spanned));
        }
      }
    }
  }
  return ast;
}

}  // namespace tev::parser
