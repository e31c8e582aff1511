/*
 * Opens JSON records for the contract's readers and writes optional members for its writers. The
 * plain openers check an array's length and then hand over to json::RecordReader; objects skip
 * that check. Internally tagged records are split by open_internally_tagged into a tag and
 * members, read_variant_tag turns a tag into an index, and open_variant opens the members with the
 * chosen variant's field list.
 */
#include "src/contract/record_form.h"

#include <fmt/core.h>

#include "src/contract/unit_variant.h"

namespace vexa::app::contract {

std::expected<json::RecordReader, json::JsonError> open_record(const json::Value& v, std::string_view record,
                                                               std::span<const std::string_view> fields,
                                                               std::size_t least_elements) {
  // The message names the full field count, not the least: with a least of 1 and two fields, []
  // reports length 0 and "2 elements", while a one-element array passes.
  if (v.is_array() && v.size() < least_elements)
    return std::unexpected(json::JsonError{
        fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields.size())});
  return json::RecordReader::open(v, record, fields);
}

std::expected<json::RecordReader, json::JsonError> open_exact_record(const json::Value& v, std::string_view record,
                                                                     std::span<const std::string_view> fields) {
  if (v.is_array() && v.size() != fields.size())
    return std::unexpected(json::JsonError{
        fmt::format("invalid length {}, expected struct {} with {}", v.size(), record, elements_text(fields.size()))});
  return json::RecordReader::open(v, record, fields);
}

// tag and object point into v, so v must outlive the result; rest is a copy. ["Stop", 5, 6] gives
// the tag "Stop" and the rest [5, 6].
std::expected<InternallyTagged, json::JsonError> open_internally_tagged(const json::Value& v, std::string_view tag_key,
                                                                        std::string_view type) {
  InternallyTagged out;
  if (v.is_object()) {
    auto it = v.find(tag_key);
    if (it == v.end()) return std::unexpected(json::missing_field(tag_key));
    out.tag = &*it;
    out.object = &v;
    return out;
  }
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, fmt::format("internally tagged enum {}", type)));
  if (v.empty()) return std::unexpected(json::missing_field(tag_key));
  out.tag = &v[0];
  // Made an array even when nothing follows the tag, so that ["Stop"] reaches the length check in
  // open_variant with size 0.
  out.rest = json::Value::array();
  for (std::size_t i = 1; i < v.size(); ++i) out.rest.push_back(v[i]);
  return out;
}

std::expected<json::RecordReader, json::JsonError> open_variant(const InternallyTagged& tagged, std::string_view type,
                                                                std::string_view variant,
                                                                std::span<const std::string_view> fields) {
  // A non-null object marks the object form. For the array form the length excludes the tag:
  // ["Stop", 5] against two fields is refused with length 1.
  const json::Value& members = tagged.object != nullptr ? *tagged.object : tagged.rest;
  if (members.is_array() && members.size() != fields.size())
    return std::unexpected(json::JsonError{fmt::format("invalid length {}, expected struct variant {}::{} with {}",
                                                       members.size(), type, variant, elements_text(fields.size()))});
  return json::RecordReader::open(members, variant, fields);
}

std::expected<std::size_t, json::JsonError> read_variant_tag(const json::Value& tag,
                                                             std::span<const std::string_view> names, bool index) {
  if (tag.is_string()) return unit_variant_index(tag.get_ref<const std::string&>(), names);
  if (index && tag.is_number_unsigned()) {
    const auto i = tag.get<std::uint64_t>();
    // Compared at 64 bits before the cast, so a huge index cannot wrap into range where size_t is
    // narrower. With three names, 2 is accepted and 3 refused.
    if (i >= names.size()) return std::unexpected(variant_index_out_of_range(i, names.size()));
    return static_cast<std::size_t>(i);
  }
  return std::unexpected(json::invalid_type(tag, "variant identifier"));
}

std::string elements_text(std::size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

// The key is written even without a value, so the member is present as text or as null; the two
// number writers below work the same way.
void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

void write_optional_u64(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& v) {
  w.key(key);
  if (v)
    w.u64(*v);
  else
    w.null();
}

void write_optional_i64(json::Writer& w, std::string_view key, const std::optional<std::int64_t>& v) {
  w.key(key);
  if (v)
    w.i64(*v);
  else
    w.null();
}

}  // namespace vexa::app::contract
