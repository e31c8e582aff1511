#include "libs/json/patch.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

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

// The smallest k for which `a` without its first k members and `b` agree as far as both go (one
// is the other's start); `a.size()` when no such k keeps a member of `a`.
std::size_t shift_of(const Value& a, const Value& b) {
  const std::size_t n = a.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t common = std::min(n - k, b.size());
    bool agree = true;
    for (std::size_t i = 0; i < common && agree; ++i) agree = a[k + i] == b[i];
    if (agree) return k;
  }
  return n;
}

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// How a list is told: member by member, or as a window that moved by k: k members dropped at its
// front (samples appended at its end), or k members put before its front (samples prepended, the
// newest first); either way its end is then cut or filled to the new length.
struct ListPlan {
  enum class Way { InPlace, DropFront, PutFront } way = Way::InPlace;
  std::size_t k = 0;
};

std::size_t cost(const Value& from, const Value& to, std::size_t budget);

// The operations telling the lists member by member take, counted up to `budget` (a count at the
// budget means "no fewer").
std::size_t in_place_cost(const Value& from, const Value& to, std::size_t budget) {
  const std::size_t common = std::min(from.size(), to.size());
  std::size_t count = std::max(from.size(), to.size()) - common;
  for (std::size_t i = 0; i < common && count < budget; ++i) count += cost(from[i], to[i], budget - count);
  return std::min(count, budget);
}

// The plan that takes the fewest operations, and that count (up to `budget`).
std::pair<ListPlan, std::size_t> plan_list(const Value& from, const Value& to, std::size_t budget) {
  ListPlan best;
  std::size_t best_cost = budget;
  if (const std::size_t k = shift_of(from, to); k < from.size()) {
    const std::size_t c = k + distance(from.size() - k, to.size());
    // Nothing dropped: only the end differs, which member by member tells the same way.
    if (k == 0) return {ListPlan{ListPlan::Way::DropFront, 0}, std::min(c, budget)};
    if (c < best_cost) best = ListPlan{ListPlan::Way::DropFront, k}, best_cost = c;
  }
  if (const std::size_t k = shift_of(to, from); k < to.size() && !from.empty()) {
    const std::size_t c = k + distance(from.size(), to.size() - k);
    if (c < best_cost) best = ListPlan{ListPlan::Way::PutFront, k}, best_cost = c;
  }
  const std::size_t in_place = in_place_cost(from, to, best_cost + 1);
  if (in_place <= best_cost) return {ListPlan{}, in_place};
  return {best, best_cost};
}

// The number of operations `diff_into` makes for the pair, counted up to `budget`.
std::size_t cost(const Value& from, const Value& to, std::size_t budget) {
  if (budget == 0 || from == to) return 0;
  if (from.is_array() && to.is_array()) return std::min(plan_list(from, to, budget).second, budget);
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

std::string member_path(const std::string& path, std::size_t index) { return path + "/" + std::to_string(index); }

// Cuts the list, `length` members long, to `to.size()` members or fills it from `to`.
void fit_end(Value& ops, const std::string& path, std::size_t length, const Value& to) {
  for (std::size_t i = length; i > to.size(); --i) push(ops, "remove", member_path(path, i - 1));
  for (std::size_t i = length; i < to.size(); ++i) push(ops, "add", member_path(path, i), to[i]);
}

void diff_lists(Value& ops, const std::string& path, const Value& from, const Value& to) {
  const ListPlan plan = plan_list(from, to, std::numeric_limits<std::size_t>::max() - 1).first;
  switch (plan.way) {
    case ListPlan::Way::DropFront:
      for (std::size_t i = 0; i < plan.k; ++i) push(ops, "remove", path + "/0");
      fit_end(ops, path, from.size() - plan.k, to);
      return;
    case ListPlan::Way::PutFront: {
      // The members that fall off the end go first, so the list never grows past either length.
      const std::size_t kept = std::min(from.size(), to.size() - plan.k);
      for (std::size_t i = from.size(); i > kept; --i) push(ops, "remove", member_path(path, i - 1));
      for (std::size_t i = 0; i < plan.k; ++i) push(ops, "add", member_path(path, i), to[i]);
      fit_end(ops, path, plan.k + kept, to);
      return;
    }
    case ListPlan::Way::InPlace: break;
  }
  const std::size_t common = std::min(from.size(), to.size());
  for (std::size_t i = 0; i < common; ++i) diff_into(ops, member_path(path, i), from[i], to[i]);
  fit_end(ops, path, from.size(), to);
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
