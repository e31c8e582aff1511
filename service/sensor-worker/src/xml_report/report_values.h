#pragma once
// Readers of the report's property values and the drive-node search used when the report's static
// details are written into the `System` record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/sensor-worker/src/xml_report/hardware_report.h"

namespace vexa::sensor_worker {

// Skips everything before the first ASCII digit, takes the longest run of digits, "+", "-" and
// "." from there and reads it as a 32-bit float: "3.5 GHz" 3.5, "1,234" 1, "-5" 5, "1.2.3" absent.
[[nodiscard]] std::optional<float> parse_leading_number(std::string_view text);
// The pieces between commas, each trimmed of white space; empty pieces included.
[[nodiscard]] std::vector<std::string> split_trimmed(std::string_view text);
// Comma-separated unsigned 32-bit decimals (an optional leading "+"); nothing when any piece,
// an empty one included, does not read.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> parse_u32_list(std::string_view text);

// From `cursor` on, the first node named `true_name` that, when `serial_key` is given, has a
// "Drive Serial Number" property whose trimmed Description equals it. The cursor is left after
// the node answered, or at the end. An absent name answers nothing and moves to the end.
[[nodiscard]] const ReportNode* find_drive_node(const std::optional<std::string>& true_name,
                                                const std::optional<std::string>& serial_key,
                                                std::span<const ReportNode* const> nodes, std::size_t& cursor);

}  // namespace vexa::sensor_worker
