/*
 * Decides, from data fixed at start-up, what a window or page may do and which configured window a
 * label means. Command permissions and the opener's URL scope both end in the same glob matcher.
 * Lookups refuse whatever nothing matches, and parse errors come back as text that names the
 * input.
 */
#include "libs/shell/context.h"

#include <cctype>
#include <charconv>

#include <fmt/core.h>

namespace vexa::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // The last `*` is the only one ever retried: on a mismatch it swallows one more character and
  // matching resumes behind it. `a*c` against `abcc` takes the first `c`, finds text left over,
  // retries from the second `c` and matches.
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

std::expected<void, std::string> parse_glob(std::string_view pattern) {
  if (pattern.empty()) return std::unexpected(std::string("empty glob pattern"));
  if (pattern.find_first_of("[]{}") != std::string_view::npos)
    return std::unexpected(fmt::format("unsupported glob pattern `{}`: only * and ? are special", pattern));
  return {};
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto fail = [&] { return std::unexpected(fmt::format("invalid semantic version `{}`", text)); };
  SemanticVersion v;
  std::string_view rest = text;
  // The build part is cut before the pre-release part because it may hold a dash itself:
  // `1.2.3+a-b` has build `a-b` and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (v.build.empty()) return fail();
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre.empty()) return fail();
  }
  for (const std::string& tail : {v.pre, v.build})
    for (char c : tail)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return fail();
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail();
    const std::string_view number = rest.substr(0, dot);
    if (number.empty() || (number.size() > 1 && number[0] == '0')) return fail();
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    // Fails on a number too large for 64 bits and on trailing characters, as in `1x`.
    if (ec != std::errc() || end != number.data() + number.size()) return fail();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

bool PermissionTable::allows(std::string_view key, std::string_view window_label, bool local) const {
  auto it = grants_by_key_.find(key);
  if (it == grants_by_key_.end()) return false;
  for (const auto& grant : it->second) {
    // A grant that is not `local` serves both kinds of caller; one without window patterns matches
    // nobody.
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

std::vector<std::string> PermissionTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, _] : grants_by_key_) out.push_back(key);
  return out;
}

bool UrlScope::permits(std::string_view url) const {
  // Deny patterns go first, so they win over any allow pattern; an empty allow list permits
  // nothing.
  for (const auto& d : deny)
    if (glob_match(d, url)) return false;
  for (const auto& a : allow)
    if (glob_match(a, url)) return true;
  return false;
}

// The pointer leads into `windows` and holds only while that vector is unchanged.
const WindowEntry* Context::window_entry(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace vexa::shell
