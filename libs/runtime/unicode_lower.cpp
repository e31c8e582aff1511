#include "libs/runtime/unicode_lower.h"

#include <locale>
#include <stdexcept>

#include "libs/runtime/utf8.h"

namespace vexa {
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

constexpr char32_t kCapitalIWithDotAbove = U'\u0130';
constexpr char32_t kCombiningDotAbove = U'\u0307';

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (!is_utf8(text)) return std::string(text);
  const auto* ctype = utf8_ctype();
  std::string out;
  out.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    const Utf8Char c = decode_utf8(rest);
    rest.remove_prefix(c.length);
    char32_t cp = c.code_point;
    if (cp == kCapitalIWithDotAbove) {
      append_utf8(out, U'i');
      append_utf8(out, kCombiningDotAbove);
      continue;
    }
    if (ctype != nullptr) {
      cp = static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(cp)));
    } else if (cp >= U'A' && cp <= U'Z') {
      cp += U'a' - U'A';
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace vexa
