#pragma once
// A Windows GUID in its structured form, with the registry text form
// "{3F9A1C27-7B54-4E2D-8CAF-12D4B8F9036E}" (upper case on output, either case on input).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

[[nodiscard]] constexpr bool is_nil(const Guid& g) { return g == Guid{}; }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
[[nodiscard]] std::string guid_text(const Guid& guid);
// The same form, braces optional, either case; nothing for any other text.
[[nodiscard]] std::optional<Guid> parse_guid(std::string_view text);

// UuidCreate: a fresh random (version 4) GUID. Error: the RPC status.
[[nodiscard]] std::expected<Guid, std::int32_t> uuid_create();

}  // namespace vexa::platform
