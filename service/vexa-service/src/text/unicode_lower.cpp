#include "service/vexa-service/src/text/unicode_lower.h"

#include <cstdint>
#include <locale>
#include <span>

#include "libs/codec/decoder.h"
#include "libs/runtime/utf8.h"

namespace vexa::service::text {
namespace {

const std::ctype<wchar_t>* utf8_ctype() {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale utf8("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(utf8);
    } catch (const std::runtime_error&) {
      return nullptr;  // no UTF-8 locale: ASCII letters only
    }
  }();
  return facet;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (codec::utf8_valid_prefix(bytes) != bytes.size()) return std::string(text);
  const auto* ctype = utf8_ctype();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = bytes[i];
    const int extra = b0 < 0x80 ? 0 : b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t cp = extra == 0 ? b0 : (b0 & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    if (ctype != nullptr) {
      cp = static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(cp)));
    } else if (cp >= U'A' && cp <= U'Z') {
      cp += U'a' - U'A';
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace vexa::service::text
