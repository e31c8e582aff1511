#include "libs/platform/guid.h"

#include <random>

#include <fmt/format.h>

namespace vexa::platform {

std::string guid_text(const Guid& g) {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", g.data1, g.data2,
                     g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                     g.data4[7]);
}

std::optional<Guid> parse_guid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    const char c = text[i];
    int v = 0;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return std::nullopt;
    bytes[n / 2] = static_cast<std::uint8_t>((bytes[n / 2] << 4) | v);
    ++n;
  }
  Guid g;
  g.data1 =
      (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
  return g;
}

std::expected<Guid, std::int32_t> uuid_create() {
  std::random_device device;
  Guid g;
  g.data1 = device();
  const std::uint32_t mid = device();
  g.data2 = static_cast<std::uint16_t>(mid);
  g.data3 = static_cast<std::uint16_t>(((mid >> 16) & 0x0FFF) | 0x4000);
  const std::uint32_t low = device(), high = device();
  for (int i = 0; i < 4; ++i) {
    g.data4[i] = static_cast<std::uint8_t>(low >> (8 * i));
    g.data4[4 + i] = static_cast<std::uint8_t>(high >> (8 * i));
  }
  g.data4[0] = static_cast<std::uint8_t>((g.data4[0] & 0x3F) | 0x80);
  return g;
}

}  // namespace vexa::platform
