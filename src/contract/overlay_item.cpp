/*
 * Converts overlay items and overlay targets between JSON and their C++ types. Readers check the
 * outer shape first, then each member in turn, and return the first error; writers add one
 * complete value to the writer they are given. The list functions only loop over the single-item
 * ones, so a change to an item's form is made in one place.
 */
#include "src/contract/overlay_item.h"

#include <fmt/core.h>

#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {
// Names the members in the order the array form lists them, and its size is the length that form
// must have.
constexpr std::array<std::string_view, 4> kFields = {"id", "label", "data_source", "index"};
}  // namespace

std::expected<OverlayItem, json::JsonError> read_overlay_item(const json::Value& v) {
  // Too short and too long are separate checks because their messages differ: three elements give
  // "expected struct OverlayItem with 4 elements", five give "expected fewer elements in array".
  if (v.is_array() && v.size() < kFields.size())
    return std::unexpected(
        json::JsonError{fmt::format("invalid length {}, expected struct OverlayItem with 4 elements", v.size())});
  if (v.is_array() && v.size() > kFields.size())
    return std::unexpected(
        json::JsonError{fmt::format("invalid length {}, expected fewer elements in array", v.size())});
  auto record = json::RecordReader::open(v, "OverlayItem", kFields);
  if (!record) return std::unexpected(record.error());
  OverlayItem item;
  auto id = record->required<std::int32_t>("id");
  if (!id) return std::unexpected(id.error());
  item.id = *id;
  auto label = record->required<std::string>("label");
  if (!label) return std::unexpected(label.error());
  item.label = std::move(*label);
  // Fetched as raw JSON because the value is an enumerator's name, which `read_unit_variant` turns
  // into a position in the name table.
  const json::Value* source = record->find("data_source");
  if (source == nullptr) return std::unexpected(json::missing_field("data_source"));
  auto source_index = read_unit_variant(*source, kOverlayDataSourceNames);
  if (!source_index) return std::unexpected(source_index.error());
  // Needs the enum and `kOverlayDataSourceNames` in the same order; `write_overlay_item` indexes
  // the table the other way.
  item.data_source = static_cast<OverlayDataSource>(*source_index);
  auto index = record->required<std::uint64_t>("index");
  if (!index) return std::unexpected(index.error());
  item.index = *index;
  return item;
}

std::expected<std::vector<OverlayItem>, json::JsonError> read_overlay_items(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<OverlayItem> items;
  items.reserve(v.size());
  for (const auto& element : v) {
    auto item = read_overlay_item(element);
    // Returning here drops the items read so far. The error is passed on as it is, without the
    // element's position.
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

void write_overlay_item(json::Writer& w, const OverlayItem& item) {
  w.begin_object();
  w.key("id").i64(item.id);
  w.key("label").string(item.label);
  w.key("data_source").string(kOverlayDataSourceNames[static_cast<std::size_t>(item.data_source)]);
  w.key("index").u64(item.index);
  w.end_object();
}

void write_overlay_items(json::Writer& w, const std::vector<OverlayItem>& items) {
  w.begin_array();
  for (const auto& item : items) write_overlay_item(w, item);
  w.end_array();
}

std::expected<OverlayTarget, json::JsonError> read_overlay_target(const json::Value& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (name == kOverlayTargetNames[0]) return OverlayTarget::statistics();
    if (name == kOverlayTargetNames[1])
      return std::unexpected(json::JsonError{"invalid type: unit variant, expected newtype variant"});
    return std::unexpected(unknown_variant(name, kOverlayTargetNames));
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "string or map"));
  // Has to come before `begin()` is read, since an empty object has no first member.
  if (v.size() != 1) return std::unexpected(json::JsonError{"invalid value: map, expected map with a single key"});
  const auto& name = v.begin().key();
  const json::Value& payload = v.begin().value();
  if (name == kOverlayTargetNames[0]) {
    if (!payload.is_null()) return std::unexpected(json::invalid_type(payload, "unit variant"));
    return OverlayTarget::statistics();
  }
  if (name == kOverlayTargetNames[1]) {
    // The payload is the id itself: {"External": 7} gives `OverlayTarget::external(7)`.
    auto id = json::read<std::uint64_t>(payload);
    if (!id) return std::unexpected(id.error());
    return OverlayTarget::external(*id);
  }
  return std::unexpected(unknown_variant(name, kOverlayTargetNames));
}

void write_overlay_target(json::Writer& w, const OverlayTarget& target) {
  // The target without an id becomes a bare string, the other an object with one key;
  // `read_overlay_target` accepts both.
  if (!target.is_external()) {
    w.string(kOverlayTargetNames[0]);
    return;
  }
  w.begin_object();
  w.key(kOverlayTargetNames[1]).u64(target.external_id());
  w.end_object();
}

}  // namespace vexa::app::contract
