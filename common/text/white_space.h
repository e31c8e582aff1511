#pragma once
// Unicode white space (the White_Space property) in UTF-8 text: the trim that the recording id and
// the process key share. Bytes that are not UTF-8 are never white space. Pure; any thread.

#include <string_view>

namespace vexa::text {

[[nodiscard]] bool is_white_space(char32_t code_point);
// `text` without the white space at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace vexa::text
