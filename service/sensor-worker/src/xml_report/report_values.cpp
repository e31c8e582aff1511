/*
 * Turns the free text of report properties into numbers and lists, and searches the drive nodes.
 * The parsers take a view and hand back owned values; text that does not read gives an empty
 * optional instead of a partial result. parse_u32_list builds on split_trimmed, while
 * find_drive_node keeps its position in the caller's cursor so that a search can be resumed.
 */
#include "service/sensor-worker/src/xml_report/report_values.h"

#include <charconv>
#include <limits>

#include "libs/runtime/white_space.h"
#include "service/sensor-worker/src/live/name_shortening.h"

namespace vexa::sensor_worker {

std::optional<float> parse_leading_number(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && !(text[start] >= '0' && text[start] <= '9')) ++start;
  if (start == text.size()) return std::nullopt;
  std::size_t end = start;
  while (end < text.size()) {
    const char c = text[end];
    // Signs are collected although the parse stops at an inner one: "10-20" then fails as a whole
    // instead of reading as 10.
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) break;
    ++end;
  }
  const std::string_view run = text.substr(start, end - start);
  float value = 0.0f;
  const auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
  if (ptr != run.data() + run.size()) return std::nullopt;
  // from_chars leaves value unchanged when it is out of range, so the 0.0f in it is not a result
  // and the run is read again as a double.
  if (ec == std::errc::result_out_of_range) {
    // The decimal syntax holds; beyond f32 the value rounds to infinity (or to zero).
    double wide = 0.0;
    const auto [wide_end, wide_ec] =
        std::from_chars(run.data(), run.data() + run.size(), wide, std::chars_format::fixed);
    if (wide_ec == std::errc::result_out_of_range) return std::numeric_limits<float>::infinity();
    return static_cast<float>(wide);
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

std::vector<std::string> split_trimmed(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const auto comma = text.find(',', pos);
    const std::string_view piece =
        text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    out.emplace_back(text::trim_white_space(piece));
    if (comma == std::string_view::npos) break;
    // After a trailing comma pos equals the size, which substr accepts, so "a," gives "a" and an
    // empty piece.
    pos = comma + 1;
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> parse_u32_list(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (const auto& piece : split_trimmed(text)) {
    std::string_view digits = piece;
    // from_chars does not accept a leading plus, so one is removed here; a second one fails the
    // digit check below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !(digits.front() >= '0' && digits.front() <= '9')) return std::nullopt;
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // Rejects overflow, such as 4294967296, and trailing characters, such as "12a".
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    out.push_back(value);
  }
  return out;
}

const ReportNode* find_drive_node(const std::optional<std::string>& true_name,
                                  const std::optional<std::string>& serial_key,
                                  std::span<const ReportNode* const> nodes, std::size_t& cursor) {
  if (!true_name) {
    cursor = nodes.size();
    return nullptr;
  }
  while (cursor < nodes.size()) {
    // The cursor moves on before the node is tested, so a resumed search cannot return the same
    // node twice.
    const ReportNode* node = nodes[cursor++];
    if (node->name != *true_name) continue;
    if (!serial_key) return node;
    for (const auto& property : node->properties) {
      if (property.Entry == "Drive Serial Number" && text::trim_white_space(property.Description) == *serial_key)
        return node;
    }
  }
  return nullptr;
}

}  // namespace vexa::sensor_worker
