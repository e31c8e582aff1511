#include "libs/platform/registry.h"

#include <cstring>

namespace vexa::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point of UTF-8 at `i`; invalid sequences give U+FFFD and consume one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void push_unit(std::vector<std::uint8_t>& out, std::uint16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

std::vector<std::uint16_t> units_of(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return units;
}

std::string units_to_utf8(std::span<const std::uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

bool is_text_type(std::uint32_t type) { return type == reg::kSz || type == reg::kExpandSz || type == reg::kMultiSz; }

}  // namespace

std::vector<std::uint8_t> utf8_to_utf16le(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = next_code_point(utf8, i);
    if (cp >= 0x10000) {
      push_unit(out, static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      push_unit(out, static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      push_unit(out, static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  const auto units = units_of(bytes);
  return units_to_utf8(units);
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) n += next_code_point(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

RegistryValue RegistryValue::string(std::string_view utf8, std::uint32_t type) {
  RegistryValue v{type, utf8_to_utf16le(utf8)};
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
    return std::unexpected(WinError{reg::kErrorBadFileType});
  if (value.bytes.size() != 4) return std::unexpected(WinError{win::kInvalidData});
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = value.type == reg::kDword ? 8 * i : 8 * (3 - i);
    out |= static_cast<std::uint32_t>(value.bytes[i]) << shift;
  }
  return out;
}

WinResult<std::uint64_t> registry_value_as_qword(const RegistryValue& value) {
  if (value.type != reg::kQword) return std::unexpected(WinError{reg::kErrorBadFileType});
  if (value.bytes.size() != 8) return std::unexpected(WinError{win::kInvalidData});
  std::uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= static_cast<std::uint64_t>(value.bytes[i]) << (8 * i);
  return out;
}

WinResult<std::string> registry_value_as_text(const RegistryValue& value) {
  if (!is_text_type(value.type)) return std::unexpected(WinError{reg::kErrorBadFileType});
  auto units = units_of(value.bytes);
  while (!units.empty() && units.back() == 0) units.pop_back();
  if (value.type == reg::kMultiSz)
    for (auto& u : units)
      if (u == 0) u = '\n';
  return units_to_utf8(units);
}

WinResult<std::vector<std::string>> registry_value_as_strings(const RegistryValue& value) {
  if (value.type != reg::kMultiSz) return std::unexpected(WinError{reg::kErrorBadFileType});
  auto units = units_of(value.bytes);
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::vector<std::string> out;
  if (units.empty()) return out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= units.size(); ++i) {
    if (i == units.size() || units[i] == 0) {
      out.push_back(units_to_utf8(std::span(units).subspan(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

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
