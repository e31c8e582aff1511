#include "libs/json/patch.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::json {
namespace {

// One reference token of a JSON pointer: "~" as "~0", "/" as "~1".
std::string escaped(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

void push(Value& ops, const char* op, const std::string& path) {
  Value o = Value::object();
  o["op"] = op;
  o["path"] = path;
  ops.push_back(std::move(o));
}

void push(Value& ops, const char* op, const std::string& path, const Value& value) {
  Value o = Value::object();
  o["op"] = op;
  o["path"] = path;
  o["value"] = value;
  ops.push_back(std::move(o));
}

void diff_into(Value& ops, const std::string& path, const Value& from, const Value& to);

// The fewest members dropped from the front of `from` after which what is left of it and `to`
// agree as far as both go (what is left is `to`'s start, or `to` is its start); `from.size()` when
// no such drop keeps a member.
std::size_t front_drop(const Value& from, const Value& to) {
  const std::size_t n = from.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t common = std::min(n - k, to.size());
    bool agree = true;
    for (std::size_t i = 0; i < common && agree; ++i) agree = from[k + i] == to[i];
    if (agree) return k;
  }
  return n;
}

std::size_t cost(const Value& from, const Value& to, std::size_t budget);

// The operations the slide (drop `k` at the front, then fix the tail) takes.
std::size_t slide_cost(const Value& from, const Value& to, std::size_t k) {
  const std::size_t kept = from.size() - k;
  return k + (kept > to.size() ? kept - to.size() : to.size() - kept);
}

// The operations telling the lists member by member take, counted up to `budget` (a count at the
// budget means "no fewer").
std::size_t in_place_cost(const Value& from, const Value& to, std::size_t budget) {
  const std::size_t common = std::min(from.size(), to.size());
  std::size_t count = std::max(from.size(), to.size()) - common;
  for (std::size_t i = 0; i < common && count < budget; ++i) count += cost(from[i], to[i], budget - count);
  return std::min(count, budget);
}

// Whether the lists are told as a slide, and by how many at the front.
bool slides(const Value& from, const Value& to, std::size_t& k) {
  k = front_drop(from, to);
  if (k == from.size()) return false;
  if (k == 0) return true;  // only the end differs: the two ways are the same
  const std::size_t slid = slide_cost(from, to, k);
  return slid < in_place_cost(from, to, slid + 1);
}

// The number of operations `diff_into` makes for the pair, counted up to `budget`.
std::size_t cost(const Value& from, const Value& to, std::size_t budget) {
  if (budget == 0 || from == to) return 0;
  if (from.is_array() && to.is_array()) {
    std::size_t k = 0;
    if (slides(from, to, k)) return std::min(slide_cost(from, to, k), budget);
    return in_place_cost(from, to, budget);
  }
  if (from.is_object() && to.is_object()) {
    std::size_t count = 0;
    for (auto it = from.begin(); it != from.end() && count < budget; ++it) {
      auto there = to.find(it.key());
      count += there == to.end() ? 1 : cost(it.value(), *there, budget - count);
    }
    for (auto it = to.begin(); it != to.end() && count < budget; ++it) {
      if (!from.contains(it.key())) ++count;
    }
    return std::min(count, budget);
  }
  return 1;
}

void diff_lists(Value& ops, const std::string& path, const Value& from, const Value& to) {
  std::size_t k = 0;
  if (slides(from, to, k)) {
    const std::size_t kept = from.size() - k;
    for (std::size_t i = 0; i < k; ++i) push(ops, "remove", path + "/0");
    for (std::size_t i = kept; i > to.size(); --i) push(ops, "remove", path + "/" + std::to_string(i - 1));
    for (std::size_t i = kept; i < to.size(); ++i) push(ops, "add", path + "/" + std::to_string(i), to[i]);
    return;
  }
  const std::size_t common = std::min(from.size(), to.size());
  for (std::size_t i = 0; i < common; ++i) diff_into(ops, path + "/" + std::to_string(i), from[i], to[i]);
  for (std::size_t i = from.size(); i > common; --i) push(ops, "remove", path + "/" + std::to_string(i - 1));
  for (std::size_t i = common; i < to.size(); ++i) push(ops, "add", path + "/" + std::to_string(i), to[i]);
}

void diff_objects(Value& ops, const std::string& path, const Value& from, const Value& to) {
  for (auto it = from.begin(); it != from.end(); ++it) {
    const std::string member = path + "/" + escaped(it.key());
    auto there = to.find(it.key());
    if (there == to.end()) {
      push(ops, "remove", member);
    } else {
      diff_into(ops, member, it.value(), *there);
    }
  }
  for (auto it = to.begin(); it != to.end(); ++it) {
    if (!from.contains(it.key())) push(ops, "add", path + "/" + escaped(it.key()), it.value());
  }
}

void diff_into(Value& ops, const std::string& path, const Value& from, const Value& to) {
  if (from == to) return;
  if (from.is_array() && to.is_array()) {
    diff_lists(ops, path, from, to);
  } else if (from.is_object() && to.is_object()) {
    diff_objects(ops, path, from, to);
  } else {
    push(ops, "replace", path, to);
  }
}

}  // namespace

Value diff(const Value& from, const Value& to) {
  Value ops = Value::array();
  diff_into(ops, "", from, to);
  return ops;
}

}  // namespace vexa::json
