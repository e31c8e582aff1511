#pragma once
// Pieces of the debug text form that log lines print for records and errors
// (`Name { field: value }`, `Some(3)`, `"text"`, `[1, 2]`).

#include <string>
#include <string_view>

namespace vexa::codec {

// A text in double quotes with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string debug_quoted(std::string_view s);
// A float in shortest round-trip form, always with a fraction or exponent ("1.0", "0.1", "NaN", "inf").
[[nodiscard]] std::string debug_float(double v);
[[nodiscard]] std::string debug_float(float v);

}  // namespace vexa::codec
