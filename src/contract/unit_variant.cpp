#include "src/contract/unit_variant.h"

#include <fmt/core.h>

namespace vexa::app::contract {

json::JsonError unknown_variant(std::string_view got, std::span<const std::string_view> names) {
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return json::JsonError{fmt::format("unknown variant `{}`, expected one of {}", got, expected)};
}

std::expected<std::size_t, json::JsonError> read_unit_variant(const json::Value& v,
                                                              std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(json::JsonError{"invalid value: map, expected map with a single key"});
    if (!v.begin().value().is_null()) return std::unexpected(json::invalid_type(v.begin().value(), "unit variant"));
    name = &v.begin().key();
  } else {
    return std::unexpected(json::invalid_type(v, "string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *name) return i;
  return std::unexpected(unknown_variant(*name, names));
}

}  // namespace vexa::app::contract
