#include "common/text/process_key.h"

#include <algorithm>

#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/white_space.h"

namespace vexa::text {
namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::string normalize_path_string(std::string_view input) {
  std::string_view s = trim_white_space(input);
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  std::string text;
  text.reserve(s.size());
  for (char c : s)
    if (c != '\0') text.push_back(c);
  std::string_view name = text;
  if (auto slash = name.find_last_of("\\/"); slash != std::string_view::npos) name = name.substr(slash + 1);
  name = trim_white_space(name);
  if (auto dot = name.find_last_of('.'); dot != std::string_view::npos && ascii_iequals(name.substr(dot), ".exe"))
    name = name.substr(0, dot);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return unicode_lower(name);
}

ProcessKeyCache& ProcessKeyCache::operator=(const ProcessKeyCache& other) {
  if (this != &other) {
    capacity_ = other.capacity_;
    keys_ = other.keys_;
    last_ = nullptr;
  }
  return *this;
}

ProcessKeyCache& ProcessKeyCache::operator=(ProcessKeyCache&& other) noexcept {
  if (this != &other) {
    capacity_ = other.capacity_;
    keys_ = std::move(other.keys_);
    last_ = other.last_;
    other.keys_.clear();
    other.last_ = nullptr;
  }
  return *this;
}

const std::string& ProcessKeyCache::key_of(std::string_view name_or_path) {
  if (last_ != nullptr && last_->first == name_or_path) return last_->second;
  if (auto it = keys_.find(name_or_path); it != keys_.end()) {
    last_ = &*it;
    return it->second;
  }
  if (keys_.size() >= capacity_) keys_.clear();
  last_ = &*keys_.emplace(std::string(name_or_path), normalize_path_string(name_or_path)).first;
  return last_->second;
}

}  // namespace vexa::text
