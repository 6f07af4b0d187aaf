/*
 * Builds the refusal text for an output that passed its size limit.
 */
#include "json/bounded_text.h"

namespace tev::json {

std::string TextTooLarge::message() const {
  return "output of " + std::to_string(size) + " bytes exceeds the limit of " +
         std::to_string(limit) + " bytes";
}

}  // namespace tev::json
