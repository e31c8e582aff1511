#pragma once
// The reader of a plain enumeration value in the front-end's JSON forms: its name as a string, or
// an object whose single key is the name and whose value is null. Refusals:
//   unknown name            "unknown variant `X`, expected one of `A`, `B`"
//   {} or several keys      "invalid value: map, expected map with a single key"
//   {"A": 0}                "invalid type: integer `0`, expected unit variant"
//   anything else           "invalid type: ..., expected string or map"
// `names` are the accepted spellings (aliases included); the result is the index into `names`.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "libs/json/reader.h"

namespace vexa::app::contract {

[[nodiscard]] std::expected<std::size_t, json::JsonError> read_unit_variant(const json::Value& v,
                                                                            std::span<const std::string_view> names);
// The "unknown variant" refusal listing `names`.
[[nodiscard]] json::JsonError unknown_variant(std::string_view got, std::span<const std::string_view> names);

}  // namespace vexa::app::contract
