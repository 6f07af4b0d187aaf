// Builders of the policy, metric, mapping and projection declarations, and the two readers only
// they use. Conventions as in declaration_builder.h.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "model/duration.h"
#include "model/target_format.h"
#include "parser/ast.h"
#include "parser/parse_error.h"
#include "parser/parse_tree.h"
#include "parser/position_tracker.h"

namespace tev::parser {

std::expected<AstNode, ParseError> build_policy_decl(const ParseNode& node);
// Annotation errors are reported before the expression is built.
std::expected<AstNode, ParseError> build_metric_decl(const ParseNode& node, PositionTracker& positions);
std::expected<AstNode, ParseError> build_mapping_decl(const ParseNode& node);
std::expected<AstNode, ParseError> build_projection_decl(const ParseNode& node);

// `value` `unit` (second(s)/s, minute(s)/m, hour(s)/h, day(s)/d, any ASCII case) as whole
// seconds. An unknown unit or a span beyond what a signed 64-bit millisecond count holds is an
// error naming `unit_node`'s position; nothing is wrapped or clamped.
std::expected<model::Duration, ParseError> parse_duration_seconds(std::int64_t value, std::string_view unit,
                                                                 const ParseNode& unit_node,
                                                                 PositionTracker& positions);

// calm, kg, sbvr, protobuf or proto in any case.
std::expected<model::TargetFormat, ParseError> parse_target_format(const ParseNode& node);

}  // namespace tev::parser
