#pragma once
// The reader of a plain enumeration value in the front-end's JSON forms: its name as a string, or
// an object whose single key is the name and whose value is null. Refusals:
//   unknown name            "unknown variant `X`, expected one of `A`, `B`"
//   {} or several keys      "invalid value: map, expected map with a single key"
//   {"A": 0}                "invalid type: integer `0`, expected unit variant"
//   anything else           "invalid type: ..., expected string or map"
// `names` are the accepted spellings (aliases included); the result is the index into `names`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "libs/json/reader.h"

namespace vexa::app::contract {

[[nodiscard]] std::expected<std::size_t, json::JsonError> read_unit_variant(const json::Value& v,
                                                                            std::span<const std::string_view> names);

// Further forms some readers take besides the two above:
//   empty_object  {"A": {}} reads like {"A": null} (a value buffered before it is read)
//   index         an unsigned integer is the variant's index; past the last one it is refused with
//                 "invalid value: integer `N`, expected variant index 0 <= i < <count>"
struct UnitVariantForms {
  bool empty_object = false;
  bool index = false;
};
[[nodiscard]] std::expected<std::size_t, json::JsonError> read_unit_variant(const json::Value& v,
                                                                            std::span<const std::string_view> names,
                                                                            UnitVariantForms forms);
// The index of `name` in `names`, or the "unknown variant" refusal (a name read from text).
[[nodiscard]] std::expected<std::size_t, json::JsonError> unit_variant_index(std::string_view name,
                                                                             std::span<const std::string_view> names);
// The refusal of a variant index past the last of `count` variants.
[[nodiscard]] json::JsonError variant_index_out_of_range(std::uint64_t index, std::size_t count);
// The "unknown variant" refusal listing `names`.
[[nodiscard]] json::JsonError unknown_variant(std::string_view got, std::span<const std::string_view> names);

}  // namespace vexa::app::contract
