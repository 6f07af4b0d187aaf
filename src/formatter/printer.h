// Printing an `Ast` in the canonical layout.
//
// Every construct is written in a form the grammar reads back to the same AST: expressions
// with the grammar's operator words and only the parentheses precedence needs, annotation and
// mapping values as compact JSON text whose numbers never take an exponent, property mappings
// with "->". (The display text of expressions is not source: it writes "==" and call-form
// quantifiers.)
//
// Comments: the leading comment block opens the file. Every other comment is kept too: one
// that ends the last line of a declaration stays at the end of that declaration's last line;
// any other comment from a declaration's lines or from the gap before it is written on its own
// line directly above the declaration (above the first one, with no header annotations or
// imports, that joins the leading block); comments in the file header go above the first
// declaration, and comments after the last declaration close the file. Each placement is a
// fixed point, so formatting formatted text changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formatter/comments.h"
#include "formatter/formatter.h"
#include "json/value.h"
#include "language/expression.h"
#include "model/attributes.h"
#include "model/target_format.h"
#include "parser/ast.h"

namespace tev::formatter {

class Printer {
 public:
  // `layout` is null when comments are not preserved.
  Printer(FormatConfig config, std::vector<SourceComment> header_comments,
          const SourceLayout* layout);

  std::string print_file(const parser::Ast& ast);

  // One declaration from the start of a line, ending with a line feed.
  void print_declaration(const parser::Spanned& declaration);

  void write_indent();
  void write_quoted(std::string_view text);
  void write_expression(const policy::Expression& expression);
  void newline();

 private:
  struct DeclarationComments {
    std::vector<const SourceComment*> above;
    const SourceComment* trailing = nullptr;
  };

  void print_node(const parser::AstNode& node);
  // One printer per declaration kind.
  void print(const parser::AstNode::Export& n);
  void print(const parser::AstNode::Entity& n);
  void print(const parser::AstNode::Resource& n);
  void print(const parser::AstNode::Flow& n);
  void print(const parser::AstNode::Pattern& n);
  void print(const parser::AstNode::Role& n);
  void print(const parser::AstNode::Relation& n);
  void print(const parser::AstNode::Dimension& n);
  void print(const parser::AstNode::UnitDeclaration& n);
  void print(const parser::AstNode::Policy& n);
  void print(const parser::AstNode::Instance& n);
  void print(const parser::AstNode::ConceptChange& n);
  void print(const parser::AstNode::Metric& n);
  void print(const parser::AstNode::MappingDecl& n);
  void print(const parser::AstNode::ProjectionDecl& n);
  void line_at_next_level();
  void write_replaces(const json::Value& value);
  void write_model_annotations(const model::Attributes& annotations, bool generic);
  void write_annotation_key(std::string_view key);
  void write_annotation_value(const json::Value& value);
  void write_projection_value(const json::Value& value);
  // "{ key: value, ... }" of a mapping rule or projection override.
  void write_field_block(const model::Attributes& fields,
                         void (Printer::*write_value)(const json::Value&));
  template <class Rule, class Between>
  void write_rule_block(std::string_view keyword, const std::string& name,
                        model::TargetFormat target, const std::vector<Rule>& rules,
                        Between between, void (Printer::*write_value)(const json::Value&));
  void write_number(double value);
  void write_comment_lines(const std::vector<const SourceComment*>& comments);
  void place_comments(const parser::Ast& ast);

  FormatConfig config_;
  std::string out_;
  std::size_t level_ = 0;
  std::vector<SourceComment> header_comments_;
  const SourceLayout* layout_;
  // Filled by place_comments.
  std::vector<const SourceComment*> before_first_;
  std::vector<DeclarationComments> per_declaration_;
  std::vector<const SourceComment*> after_last_;
  std::vector<SourceComment> moved_to_header_;
};

}  // namespace tev::formatter
