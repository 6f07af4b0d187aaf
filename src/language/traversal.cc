/*
 * Names each child field by its JSON key and finds a node's child in one field, both through
 * for_each_child.
 */
#include "language/traversal.h"

#include <array>

namespace tev::policy {

std::string_view field_name(ChildField field) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "",         "collection", "filter",  "key",       "condition",
      "left",     "right",      "operand", "predicate", "projection"};
  // Indexed by the enum's value, so this order must follow ChildField's declaration order.
  return kNames[static_cast<std::size_t>(field)];
}

const Expression* child_at(const Expression& node, ChildField field) {
  const Expression* found = nullptr;
  for_each_child(node.node, [&](const Box& box, ChildField f) {
    if (f == field) found = box.get();
  });
  return found;
}

}  // namespace tev::policy
