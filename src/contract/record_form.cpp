#include "src/contract/record_form.h"

#include <fmt/core.h>

namespace vexa::app::contract {

std::expected<json::RecordReader, json::JsonError> open_record(const json::Value& v, std::string_view record,
                                                               std::span<const std::string_view> fields,
                                                               std::size_t least_elements) {
  if (v.is_array() && v.size() < least_elements)
    return std::unexpected(json::JsonError{
        fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields.size())});
  return json::RecordReader::open(v, record, fields);
}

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

}  // namespace vexa::app::contract
