#include "service/vexa-service/src/text/process_key.h"

#include <algorithm>
#include <array>

#include "libs/runtime/unicode_lower.h"

namespace vexa::service::text {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

constexpr std::array<std::string_view, 15> kExcludedHelpers = {
    "easyanticheat.exe",
    "easyanticheat_eos.exe",
    "beservice.exe",
    "bedaisy.exe",
    "vgc.exe",
    "vgtray.exe",
    "faceitservice.exe",
    "crashreporter.exe",
    "crashsender.exe",
    "crashhandler.exe",
    "crashpad_handler.exe",
    "unrealcrashreporter.exe",
    "unitycrashhandler.exe",
    "unitycrashhandler64.exe",
    "werfault.exe",
};

}  // namespace

std::string normalize_path_string(std::string_view input) {
  std::string_view s = trim(input);
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  std::string text;
  text.reserve(s.size());
  for (char c : s)
    if (c != '\0') text.push_back(c);
  std::string_view name = text;
  if (auto slash = name.find_last_of("\\/"); slash != std::string_view::npos) name = name.substr(slash + 1);
  name = trim(name);
  if (auto dot = name.find_last_of('.'); dot != std::string_view::npos && ascii_iequals(name.substr(dot), ".exe"))
    name = name.substr(0, dot);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return unicode_lower(name);
}

std::string executable_name(std::string_view name_or_path) { return normalize_path_string(name_or_path) + ".exe"; }

bool is_excluded_helper_process(std::string_view name_or_path) {
  const std::string exe = executable_name(name_or_path);
  return std::find(kExcludedHelpers.begin(), kExcludedHelpers.end(), exe) != kExcludedHelpers.end();
}

}  // namespace vexa::service::text
