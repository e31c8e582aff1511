#include "libs/shell/context.h"

namespace vexa::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PermissionTable::allows(std::string_view key, std::string_view window_label, bool local) const {
  auto it = grants_by_key_.find(key);
  if (it == grants_by_key_.end()) return false;
  for (const auto& grant : it->second) {
    if (grant.local && !local) continue;
    for (const auto& pattern : grant.windows)
      if (glob_match(pattern, window_label)) return true;
  }
  return false;
}

std::size_t PermissionTable::grant_count() const {
  std::size_t n = 0;
  for (const auto& [_, grants] : grants_by_key_) n += grants.size();
  return n;
}

bool UrlScope::permits(std::string_view url) const {
  for (const auto& d : deny)
    if (glob_match(d, url)) return false;
  for (const auto& a : allow)
    if (glob_match(a, url)) return true;
  return false;
}

const WindowEntry* Context::window_entry(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace vexa::shell
