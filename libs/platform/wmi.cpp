#include "libs/platform/wmi.h"

#include <cstdio>

namespace vexa::platform {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> WmiObject::non_system_names() const {
  std::vector<std::string> out;
  for (const auto& p : properties_)
    if (!p.name.starts_with("__")) out.push_back(p.name);
  return out;
}

HResultOr<std::pair<Variant, CimType>> WmiObject::get(std::string_view name) const {
  for (const auto& p : properties_) {
    if (!iequals(p.name, name)) continue;
    if (p.read_error) return std::unexpected(*p.read_error);
    return std::pair{p.value, p.cim_type};
  }
  return std::unexpected(HResult{wbem::kNotFound});
}

}  // namespace vexa::platform
