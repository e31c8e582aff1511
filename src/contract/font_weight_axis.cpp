/*
 * Reads big-endian numbers straight from the table's bytes with readers that check no bounds
 * themselves. font_axis_table checks the header before reading it, and find_weight_axis checks
 * that a record fits before slicing it, so every read stays inside the span.
 */
#include "src/contract/font_weight_axis.h"

#include <algorithm>

namespace vexa::app::contract {
namespace {

constexpr std::size_t kFvarHeaderBytes = 16;
constexpr std::size_t kAxisRecordBytes = 20;

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

float fixed_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  const auto raw = static_cast<std::int32_t>((std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                                             (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]});
  // The signed cast keeps negative values negative: bytes 00 01 80 00 give 98304, and 98304 /
  // 65536 = 1.5.
  return static_cast<float>(raw) / 65536.0f;
}

}  // namespace

std::optional<FontAxisTable> font_axis_table(std::span<const std::uint8_t> fvar) {
  if (fvar.size() < kFvarHeaderBytes) return std::nullopt;
  FontAxisTable table{fvar, u16_at(fvar, 4), u16_at(fvar, 8), u16_at(fvar, 10)};
  if (table.axis_size < kAxisRecordBytes) return std::nullopt;
  return table;
}

std::optional<WeightAxis> find_weight_axis(const FontAxisTable& axes, std::size_t& cursor) {
  for (; cursor < axes.axis_count; ++cursor) {
    // The stride is the table's own record size, so longer records are stepped over whole.
    const std::size_t at = axes.axes_offset + cursor * axes.axis_size;
    if (at + kAxisRecordBytes > axes.fvar.size()) break;
    const auto record = axes.fvar.subspan(at, kAxisRecordBytes);
    if (!std::equal(record.begin(), record.begin() + 4, "wght")) continue;
    const float minimum = fixed_at(record, 4);
    const float default_value = fixed_at(record, 8);
    const float maximum = fixed_at(record, 12);
    // Steps past the match before returning; otherwise the next call would find the same axis
    // again.
    ++cursor;
    return WeightAxis{std::min(minimum, default_value), default_value, std::max(maximum, default_value),
                      u16_at(record, 18)};
  }
  cursor = axes.axis_count;
  return std::nullopt;
}

}  // namespace vexa::app::contract
