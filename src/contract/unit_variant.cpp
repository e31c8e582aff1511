#include "src/contract/unit_variant.h"

#include <fmt/core.h>

namespace vexa::app::contract {

json::JsonError unknown_variant(std::string_view got, std::span<const std::string_view> names) {
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return json::JsonError{fmt::format("unknown variant `{}`, expected one of {}", got, expected)};
}

json::JsonError variant_index_out_of_range(std::uint64_t index, std::size_t count) {
  return json::JsonError{fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, count)};
}

std::expected<std::size_t, json::JsonError> unit_variant_index(std::string_view name,
                                                               std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::unexpected(unknown_variant(name, names));
}

std::expected<std::size_t, json::JsonError> read_unit_variant(const json::Value& v,
                                                              std::span<const std::string_view> names) {
  return read_unit_variant(v, names, UnitVariantForms{});
}

std::expected<std::size_t, json::JsonError> read_unit_variant(const json::Value& v,
                                                              std::span<const std::string_view> names,
                                                              UnitVariantForms forms) {
  if (v.is_string()) return unit_variant_index(v.get_ref<const std::string&>(), names);
  if (forms.index && v.is_number_unsigned()) {
    const auto index = v.get<std::uint64_t>();
    if (index >= names.size()) return std::unexpected(variant_index_out_of_range(index, names.size()));
    return static_cast<std::size_t>(index);
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "string or map"));
  if (v.size() != 1) return std::unexpected(json::JsonError{"invalid value: map, expected map with a single key"});
  const json::Value& unit = v.begin().value();
  const bool empty = unit.is_null() || (forms.empty_object && unit.is_object() && unit.empty());
  if (!empty) return std::unexpected(json::invalid_type(unit, "unit variant"));
  return unit_variant_index(v.begin().key(), names);
}

}  // namespace vexa::app::contract
