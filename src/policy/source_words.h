#pragma once
// Operators spelled as the DSL grammar reads them ("=", "and", "forall", "count"), for every
// writer whose output must parse again: the source formatter and the CALM expression text.

#include <string_view>

#include "policy/expression.h"

namespace tev::policy {

std::string_view source_word(BinaryOp op);
std::string_view source_word(UnaryOp op);
std::string_view source_word(Quantifier quantifier);
std::string_view source_word(AggregateFunction function);

}  // namespace tev::policy
