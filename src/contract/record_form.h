#pragma once
// Small pieces shared by the contract's record readers and writers: opening a record that may come
// as an object or as an array with a fixed least length, and writing optional members as null.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

// `auto var = expr;` returning its error from the enclosing reader when it holds one.
#define VEXA_CONTRACT_TRY(var, expr) \
  auto var = (expr);                 \
  if (!var) return std::unexpected(std::move(var.error()))

namespace vexa::app::contract {

// Like json::RecordReader::open, but an array shorter than `least_elements` is refused with
// "invalid length N, expected struct <record> with <fields> elements".
[[nodiscard]] std::expected<json::RecordReader, json::JsonError> open_record(const json::Value& v,
                                                                             std::string_view record,
                                                                             std::span<const std::string_view> fields,
                                                                             std::size_t least_elements);

// A JSON array read element by element; the first refused element refuses the whole list.
template <class T, class Read>
[[nodiscard]] std::expected<std::vector<T>, json::JsonError> read_list(const json::Value& v, Read read_one) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto got = read_one(element);
    if (!got) return std::unexpected(std::move(got.error()));
    out.push_back(std::move(*got));
  }
  return out;
}

// Like json::RecordReader::open, but an array must hold exactly the record's members: another
// length is refused with "invalid length N, expected struct <record> with <M> elements".
[[nodiscard]] std::expected<json::RecordReader, json::JsonError> open_exact_record(
    const json::Value& v, std::string_view record, std::span<const std::string_view> fields);

// "1 element", "3 elements": how a record's length is named in a refusal.
[[nodiscard]] std::string elements_text(std::size_t n);

// A member read by `read` (a reader of a buffered value), refused as missing when absent.
template <class T, class Read>
[[nodiscard]] std::expected<T, json::JsonError> required_with(const json::RecordReader& r, std::string_view field,
                                                              Read read) {
  const json::Value* v = r.find(field);
  if (v == nullptr) return std::unexpected(json::missing_field(field));
  return read(*v);
}

// An internally tagged record: the tag member `tag_key` names the variant, wherever it stands in
// an object, or the first element of an array followed by the variant's members in order.
// Refusals: no tag "missing field `<tag_key>`"; neither object nor array "invalid type: ...,
// expected internally tagged enum <type>".
struct InternallyTagged {
  const json::Value* tag = nullptr;
  const json::Value* object = nullptr;  // the object form (its tag is then skipped like any unknown key)
  json::Value rest;                     // the array form's members after the tag
};
[[nodiscard]] std::expected<InternallyTagged, json::JsonError> open_internally_tagged(const json::Value& v,
                                                                                      std::string_view tag_key,
                                                                                      std::string_view type);
// The variant's members, by key or by position; an array must hold exactly the variant's members
// ("invalid length N, expected struct variant <type>::<variant> with M elements").
[[nodiscard]] std::expected<json::RecordReader, json::JsonError> open_variant(const InternallyTagged& tagged,
                                                                              std::string_view type,
                                                                              std::string_view variant,
                                                                              std::span<const std::string_view> fields);
// A variant tag: its name, or (where `index` allows) its index as an unsigned integer; any other
// value "invalid type: ..., expected variant identifier".
[[nodiscard]] std::expected<std::size_t, json::JsonError> read_variant_tag(const json::Value& tag,
                                                                           std::span<const std::string_view> names,
                                                                           bool index);

void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v);
void write_optional_u64(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& v);
void write_optional_i64(json::Writer& w, std::string_view key, const std::optional<std::int64_t>& v);

}  // namespace vexa::app::contract
