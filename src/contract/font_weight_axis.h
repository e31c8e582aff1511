#pragma once
// The weight axis of a variable font, for the custom-font import's "weightMin"/"weightMax": the
// axis records of the font's `fvar` table (big-endian; each record a four-byte tag, minimum,
// default and maximum as 16.16 fixed-point numbers, flags and a name id) are walked from a cursor
// to the first "wght" axis. The minimum given is the lesser of the font's minimum and default, the
// maximum the greater of its maximum and default.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vexa::app::contract {

// Where a font's axis records are: the `fvar` table and the place and shape of its axis array.
struct FontAxisTable {
  std::span<const std::uint8_t> fvar;
  std::size_t axes_offset = 0;
  std::size_t axis_count = 0;
  std::size_t axis_size = 0;
};

struct WeightAxis {
  float minimum = 0;
  float default_value = 0;
  float maximum = 0;
  std::uint16_t name_id = 0;
  friend bool operator==(const WeightAxis&, const WeightAxis&) = default;
};

// The axis table of an `fvar` table, or none when its header is cut short or its axis records are
// smaller than the format's 20 bytes.
[[nodiscard]] std::optional<FontAxisTable> font_axis_table(std::span<const std::uint8_t> fvar);

// The first "wght" axis at or after `cursor` (an axis index), which is left just after it, or at
// the end when there is none. A record that would reach past the end of the table ends the walk.
[[nodiscard]] std::optional<WeightAxis> find_weight_axis(const FontAxisTable& axes, std::size_t& cursor);

}  // namespace vexa::app::contract
