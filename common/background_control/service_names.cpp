#include "common/background_control/service_names.h"

#include <algorithm>
#include <array>

#include "common/background_control/preset_lists.h"
#include "libs/runtime/unicode_lower.h"

namespace vexa::background_control {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::array<std::string_view, 4> kPerUserTemplates = {"CDPUserSvc_*", "OneSyncSvc_*", "BcastDVRUserService_*",
                                                               "CaptureService_*"};

}  // namespace

bool eq_ignore_case(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b))
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
  return unicode_lower(a) == unicode_lower(b);
}

bool is_service_template(std::string_view entry) { return entry.size() >= 2 && entry.ends_with("_*"); }

bool service_name_matches_pattern(std::string_view pattern, std::string_view name) {
  if (!is_service_template(pattern)) return eq_ignore_case(pattern, name);
  const std::string prefix = unicode_lower(pattern.substr(0, pattern.size() - 1));
  const std::string lowered = unicode_lower(name);
  return lowered.size() > prefix.size() && lowered.starts_with(prefix);
}

bool is_per_user_service_instance(std::string_view name) {
  return std::any_of(kPerUserTemplates.begin(), kPerUserTemplates.end(), [&](std::string_view t) {
    return !eq_ignore_case(name, t) && service_name_matches_pattern(t, name);
  });
}

bool is_protected_service(std::string_view name) {
  if (eq_ignore_case(name, kSplitTunnelDriverService)) return true;
  return std::any_of(protected_services().begin(), protected_services().end(), [&](std::string_view entry) {
    if (is_service_template(entry) && eq_ignore_case(name, entry.substr(0, entry.size() - 2))) return true;
    return service_name_matches_pattern(entry, name);
  });
}

}  // namespace vexa::background_control
