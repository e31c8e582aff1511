#pragma once
// Text from outside (a page's argument, a peer's field) quoted in an error answer or a log line:
// whole when it is short, otherwise a bounded prefix followed by its length, so that a megabyte
// sent by a page comes back as a line, not as the megabyte.
//
//   quote_bounded("C:\\out.bat")             C:\out.bat
//   quote_bounded(<1048576 times "a">)       aaaa…aaaa... (1048576 bytes)      (128 bytes of prefix)
//
// The prefix ends on a UTF-8 sequence boundary; control characters are escaped as the logger
// escapes outside text (log::escape_controls). Any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::text {

// The most bytes of a long text that errors and log lines quote.
inline constexpr std::size_t kQuotedPrefixBytes = 128;

// The first at most `max_bytes` bytes of `text`, never cutting a UTF-8 sequence.
[[nodiscard]] std::string_view bounded_prefix(std::string_view text, std::size_t max_bytes = kQuotedPrefixBytes);

// What follows a cut prefix: "... (1048576 bytes)".
[[nodiscard]] std::string cut_note(std::size_t total_bytes);

// The text itself when it fits in `max_bytes`, else its prefix and `cut_note`; controls escaped.
[[nodiscard]] std::string quote_bounded(std::string_view text, std::size_t max_bytes = kQuotedPrefixBytes);

}  // namespace vexa::text
