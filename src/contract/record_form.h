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

void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v);
void write_optional_u64(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& v);

}  // namespace vexa::app::contract
