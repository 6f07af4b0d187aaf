#pragma once

// Attributes: the free-form attribute map of a model element, text keys to JSON values.
//
// Setting a key inserts it or replaces its value in place; reading a missing key yields
// nothing. Iteration runs in the order keys were first set, so everything that lists
// attributes (exports, expansions) is the same in every process.

#include <string>
#include <string_view>

#include "json/value.h"
#include "model/ordered_map.h"

namespace tev::model {

using Attributes = OrderedMap<std::string, json::Value>;

}  // namespace tev::model
