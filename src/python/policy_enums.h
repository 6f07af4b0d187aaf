#pragma once
// The operator and severity enumeration classes. Discriminants are the positions of the
// policy engine's operators of the same name, so a member converts by its number alone.
//
// Messages: only the binding layer's own (no constructor, unhashable members); no prefix.

#include "python/bind/enum_class.h"

namespace tev::python {

using SeverityClass = bind::Enum<"Severity", "Severity level for policy violations", "Error", "Warning", "Info">;
using UnaryOpClass = bind::Enum<"UnaryOp", "", "Not", "Negate">;
using QuantifierClass = bind::Enum<"Quantifier", "", "ForAll", "Exists", "ExistsUnique">;
using BinaryOpClass =
    bind::Enum<"BinaryOp", "", "And", "Or", "Equal", "NotEqual", "GreaterThan", "LessThan", "GreaterThanOrEqual",
               "LessThanOrEqual", "Plus", "Minus", "Multiply", "Divide", "Contains", "StartsWith", "EndsWith",
               "Matches", "HasRole", "Before", "After", "During">;
using AggregateFunctionClass = bind::Enum<"AggregateFunction", "", "Count", "Sum", "Min", "Max", "Avg">;

}  // namespace tev::python
