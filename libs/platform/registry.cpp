/*
 * Converts between program values and the raw bytes of registry values, and reads text values
 * through a Registry. The builders and the readers share one layout: little-endian integers, and
 * UTF-16LE text with its terminating NULs. Each reader checks the type code before it looks at the
 * bytes, and reports a mismatch as an error. The two text helpers chain a query with the text
 * reader, one keeping the error and the other dropping it.
 */
#include "libs/platform/registry.h"

namespace vexa::platform {
namespace {

void push_unit(std::vector<std::uint8_t>& out, std::uint16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

bool is_text_type(std::uint32_t type) { return type == reg::kSz || type == reg::kExpandSz || type == reg::kMultiSz; }

}  // namespace

RegistryValue RegistryValue::string(std::string_view utf8, std::uint32_t type) {
  RegistryValue v{type, utf8_to_utf16le(utf8)};
  // The terminator is part of the stored data, so "A" becomes 41 00 00 00.
  push_unit(v.bytes, 0);
  return v;
}

RegistryValue RegistryValue::multi_string(std::span<const std::string> items) {
  RegistryValue v{reg::kMultiSz, {}};
  for (const auto& item : items) {
    auto bytes = utf8_to_utf16le(item);
    v.bytes.insert(v.bytes.end(), bytes.begin(), bytes.end());
    push_unit(v.bytes, 0);
  }
  // Closes the list after the last string's own NUL: {"a", "b"} is stored as the units a 0 b 0 0,
  // and an empty list as a single 0.
  push_unit(v.bytes, 0);
  return v;
}

RegistryValue RegistryValue::dword(std::uint32_t value) {
  RegistryValue v{reg::kDword, std::vector<std::uint8_t>(4)};
  for (int i = 0; i < 4; ++i) v.bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return v;
}

RegistryValue RegistryValue::qword(std::uint64_t value) {
  RegistryValue v{reg::kQword, std::vector<std::uint8_t>(8)};
  for (int i = 0; i < 8; ++i) v.bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return v;
}

RegistryValue RegistryValue::binary(std::span<const std::uint8_t> bytes, std::uint32_t type) {
  return RegistryValue{type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

WinResult<std::uint32_t> registry_value_as_dword(const RegistryValue& value) {
  if (value.type != reg::kDword && value.type != reg::kDwordBigEndian)
    return std::unexpected(WinError{win::kBadFileType});
  // The exact length also keeps the indexing below within the vector.
  if (value.bytes.size() != 4) return std::unexpected(WinError{win::kInvalidData});
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    // Bytes 00 00 01 02 give 0x00000102 as big-endian and 0x02010000 as little-endian.
    const int shift = value.type == reg::kDword ? 8 * i : 8 * (3 - i);
    out |= static_cast<std::uint32_t>(value.bytes[i]) << shift;
  }
  return out;
}

WinResult<std::uint64_t> registry_value_as_qword(const RegistryValue& value) {
  if (value.type != reg::kQword) return std::unexpected(WinError{win::kBadFileType});
  if (value.bytes.size() != 8) return std::unexpected(WinError{win::kInvalidData});
  std::uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= static_cast<std::uint64_t>(value.bytes[i]) << (8 * i);
  return out;
}

WinResult<std::string> registry_value_as_text(const RegistryValue& value) {
  if (!is_text_type(value.type)) return std::unexpected(WinError{win::kBadFileType});
  auto units = utf16_from_le_bytes(value.bytes);
  while (!units.empty() && units.back() == 0) units.pop_back();
  // Runs after the trailing NULs are gone, otherwise the terminators would become line feeds too:
  // a 0 b 0 0 gives "a\nb".
  if (value.type == reg::kMultiSz)
    for (auto& u : units)
      if (u == 0) u = u'\n';
  return utf16_to_utf8(units);
}

WinResult<std::vector<std::string>> registry_value_as_strings(const RegistryValue& value) {
  if (value.type != reg::kMultiSz) return std::unexpected(WinError{win::kBadFileType});
  auto units = utf16_from_le_bytes(value.bytes);
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::vector<std::string> out;
  // Without this return the loop below would report an empty list as one empty string.
  if (units.empty()) return out;
  std::size_t start = 0;
  // Goes one step past the last unit, because the last string has lost its terminator: for a 0 b
  // it cuts at 1 and at 3. Empty strings between others are kept, those at the end are dropped
  // with the NULs.
  for (std::size_t i = 0; i <= units.size(); ++i) {
    if (i == units.size() || units[i] == 0) {
      out.push_back(utf16_to_utf8(std::u16string_view(units).substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

WinResult<std::string> read_registry_text(Registry& registry, const RegistryKey& key, std::string_view name) {
  auto value = registry.query_value(key, name);
  if (!value) return std::unexpected(value.error());
  return registry_value_as_text(*value);
}

std::optional<std::string> read_registry_text_or_none(Registry& registry, const RegistryKey& key,
                                                      std::string_view name) {
  // A missing value, a denied read and a wrong type all look the same to the caller.
  auto text = read_registry_text(registry, key, name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The views point at string literals and so never dangle; an unlisted code such as 12 gives an
// empty one.
std::string_view registry_type_name(std::uint32_t type) {
  switch (type) {
    case reg::kNone: return "REG_NONE";
    case reg::kSz: return "REG_SZ";
    case reg::kExpandSz: return "REG_EXPAND_SZ";
    case reg::kBinary: return "REG_BINARY";
    case reg::kDword: return "REG_DWORD";
    case reg::kDwordBigEndian: return "REG_DWORD_BIG_ENDIAN";
    case reg::kLink: return "REG_LINK";
    case reg::kMultiSz: return "REG_MULTI_SZ";
    case reg::kResourceList: return "REG_RESOURCE_LIST";
    case reg::kFullResourceDescriptor: return "REG_FULL_RESOURCE_DESCRIPTOR";
    case reg::kResourceRequirementsList: return "REG_RESOURCE_REQUIREMENTS_LIST";
    case reg::kQword: return "REG_QWORD";
    default: return "";
  }
}

}  // namespace vexa::platform
