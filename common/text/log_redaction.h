#pragma once
// Redaction of texts that reach a log from outside (the tunnel driver's lines): the bracketed
// values of "private_key", "public_key" and "preshared_key" (as in `private_key: [1, 2, ...]`,
// also quoted, also inside `Some(..)`) and the query and fragment of "vexa:" links become
// "[REDACTED]". Key names and link words are matched ignoring ASCII case; everything else is
// copied unchanged. Pure; any thread.

#include <string>
#include <string_view>

namespace vexa::text {

inline constexpr std::string_view kRedacted = "[REDACTED]";

[[nodiscard]] std::string redact_log_text(std::string_view text);

}  // namespace vexa::text
