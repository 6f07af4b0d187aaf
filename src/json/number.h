#pragma once
// Text forms of doubles.

#include <string>

namespace tev::json {

// The writer's form: shortest round-trip digits; positional up to 16 integer digits and down to
// 0.0000x, else d.ddde<k> (no '+', no padding); always a '.' or an 'e'; "-0.0" for -0.
std::string format_double(double d);
void append_double(std::string& out, double d);

// The form used inside messages: the same digits, always positional, no ".0" (1e21 gives 22
// digits, -0 gives "-0").
std::string format_double_plain(double d);

}  // namespace tev::json
