#include "src/pipe_handler/system_change.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/json/patch.h"
#include "libs/json/writer.h"

namespace vexa::app::pipe_handler {
namespace {

// ---- the forms of the members --------------------------------------------------------------------

template <class T>
struct IsSampler : std::false_type {};
template <class T>
struct IsSampler<system::SamplerHistory<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsList<system::Deque<T>> : std::true_type {};
template <class T, std::size_t N>
struct IsList<std::array<T, N>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::unordered_map<std::string, T>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
concept Record = requires {
  T::kTypeName;
};

template <class T>
concept Number = std::is_arithmetic_v<T> && !std::same_as<T, bool>;

// A value written as one JSON scalar (an absent one as null).
template <class T>
concept Scalar = std::same_as<T, std::string> || std::same_as<T, bool> || Number<T>;
template <class T>
concept ScalarOrAbsent = Scalar<T> ||(IsOptional<T>::value&& Scalar<typename T::value_type>);

// The visitor of a record's field list that passes on the members the JSON form writes.
template <class F>
struct ToldMembers {
  F& each;
  template <class T, class... Extra>
  void operator()(std::string_view key, const T& member, Extra&&...) {
    // The JSON form leaves out the sampler histories and the CPU's average flag.
    if constexpr (!IsSampler<T>::value) {
      if (key != "has_average_temperature") each(key, member);
    }
  }
};

// Calls `each(key, member)` for every member of `r` the JSON form writes, in its order.
template <Record R, class F>
void for_each_told(const R& r, F&& each) {
  ToldMembers<std::remove_reference_t<F>> visitor{each};
  R::fields(visitor, r);
}

// Calls `each(key, a_member, b_member)` for the members of two records of one type, in order.
template <Record R, class F>
void for_each_told_pair(const R& a, const R& b, F&& each) {
  std::array<const void*, 64> members{};
  std::size_t count = 0;
  for_each_told(b, [&](std::string_view, const auto& member) {
    assert(count < members.size());
    members[count++] = &member;
  });
  std::size_t i = 0;
  for_each_told(a, [&](std::string_view key, const auto& member) {
    using T = std::remove_cvref_t<decltype(member)>;
    each(key, member, *static_cast<const T*>(members[i++]));
  });
}

// ---- values ----------------------------------------------------------------------------------------

// The value a JSON reader makes of the member as the writer writes it.
template <class T>
json::Value value_of(const T& v) {
  if constexpr (std::same_as<T, std::string> || std::same_as<T, bool>) {
    return json::Value(v);
  } else if constexpr (std::same_as<T, double>) {
    return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
  } else if constexpr (std::same_as<T, float>) {
    // Written with a float's shortest digits, which read back as the double nearest them.
    if (!std::isfinite(v)) return json::Value(nullptr);
    const std::string text = json::format_f32(v);
    double read = 0;
    std::from_chars(text.data(), text.data() + text.size(), read);
    return json::Value(read);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_unsigned_v<T>);
    return json::Value(static_cast<std::uint64_t>(v));
  } else if constexpr (IsOptional<T>::value) {
    return v ? value_of(*v) : json::Value(nullptr);
  } else if constexpr (IsPair<T>::value) {
    json::Value out = json::Value::array();
    out.push_back(value_of(v.first));
    out.push_back(value_of(v.second));
    return out;
  } else if constexpr (IsList<T>::value) {
    json::Value out = json::Value::array();
    for (const auto& item : v) out.push_back(value_of(item));
    return out;
  } else if constexpr (IsMap<T>::value) {
    json::Value out = json::Value::object();
    for (const auto& [key, item] : v) out[key] = value_of(item);
    return out;
  } else {
    static_assert(Record<T>);
    json::Value out = json::Value::object();
    for_each_told(v, [&out](std::string_view key, const auto& member) { out[std::string(key)] = value_of(member); });
    return out;
  }
}

// Whether the scalar is written as null.
template <class T>
bool is_null(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return !v || is_null(*v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return !std::isfinite(v);
  } else {
    return false;
  }
}

// Whether the two members read back as equal JSON values (objects with their members in order).
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (ScalarOrAbsent<T>) {
    const bool a_null = is_null(a), b_null = is_null(b);
    if (a_null || b_null) return a_null && b_null;
    if constexpr (IsOptional<T>::value) {
      return *a == *b;
    } else {
      return a == b;
    }
  } else if constexpr (IsOptional<T>::value) {
    if (!a || !b) return !a && !b;
    return same(*a, *b);
  } else if constexpr (IsPair<T>::value) {
    return same(a.first, b.first) && same(a.second, b.second);
  } else if constexpr (IsList<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  } else if constexpr (IsMap<T>::value) {
    // Written in the map's own order, which the reader keeps and compares.
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x->first != y->first || !same(x->second, y->second)) return false;
    return true;
  } else {
    static_assert(Record<T>);
    bool equal = true;
    for_each_told_pair(a, b, [&equal](std::string_view, const auto& x, const auto& y) {
      if (equal) equal = same(x, y);
    });
    return equal;
  }
}

// ---- the change --------------------------------------------------------------------------------------

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// The smallest k for which `a` without its first k members and `b` agree as far as both go;
// `a.size()` when there is none (json::diff's own rule).
template <class L>
std::size_t shift_of(const L& a, const L& b) {
  const std::size_t n = a.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t common = std::min(n - k, b.size());
    bool agree = true;
    for (std::size_t i = 0; i < common && agree; ++i) agree = same(a[k + i], b[i]);
    if (agree) return k;
  }
  return n;
}

class Change {
 public:
  explicit Change(json::Value& ops) : ops_(ops) {}

  template <class T>
  void diff(const std::string& path, const T& from, const T& to) {
    if constexpr (ScalarOrAbsent<T>) {
      if (!same(from, to)) push("replace", path, value_of(to));
    } else if constexpr (Record<T>) {
      for_each_told_pair(from, to, [&](std::string_view key, const auto& a, const auto& b) {
        diff(path + "/" + std::string(key), a, b);
      });
    } else if constexpr (IsList<T>::value && ScalarOrAbsent<typename T::value_type>) {
      diff_scalar_list(path, from, to);
    } else if constexpr (IsList<T>::value && Record<typename T::value_type>) {
      diff_record_list(path, from, to);
    } else if (!same(from, to)) {
      diff_values(path, value_of(from), value_of(to));
    }
  }

 private:
  void push(const char* op, const std::string& path) {
    json::Value o = json::Value::object();
    o["op"] = op;
    o["path"] = path;
    ops_.push_back(std::move(o));
  }
  void push(const char* op, const std::string& path, json::Value value) {
    json::Value o = json::Value::object();
    o["op"] = op;
    o["path"] = path;
    o["value"] = std::move(value);
    ops_.push_back(std::move(o));
  }

  // json::diff between the two values, at `path`.
  void diff_values(const std::string& path, const json::Value& from, const json::Value& to) {
    for (auto& op : json::diff(from, to)) {
      op["path"] = path + op["path"].get_ref<const std::string&>();
      ops_.push_back(std::move(op));
    }
  }

  static std::string member_path(const std::string& path, std::size_t index) {
    return path + "/" + std::to_string(index);
  }

  // Cuts the list, `length` members long, to `to.size()` members or fills it from `to`.
  template <class L>
  void fit_end(const std::string& path, std::size_t length, const L& to) {
    for (std::size_t i = length; i > to.size(); --i) push("remove", member_path(path, i - 1));
    for (std::size_t i = length; i < to.size(); ++i) push("add", member_path(path, i), value_of(to[i]));
  }

  // A list of scalars, planned as json::diff plans one: member by member, or as a window that
  // moved on, whichever takes the fewest operations (in its order of preference on a tie).
  template <class L>
  void diff_scalar_list(const std::string& path, const L& from, const L& to) {
    enum class Way { InPlace, DropFront, PutFront };
    Way way = Way::InPlace;
    std::size_t k = 0;
    std::size_t best_cost = std::numeric_limits<std::size_t>::max() - 1;
    bool decided = false;
    if (const std::size_t shift = shift_of(from, to); shift < from.size()) {
      const std::size_t c = shift + distance(from.size() - shift, to.size());
      if (shift == 0) {
        way = Way::DropFront, decided = true;
      } else if (c < best_cost) {
        way = Way::DropFront, k = shift, best_cost = c;
      }
    }
    if (!decided) {
      if (const std::size_t shift = shift_of(to, from); shift < to.size() && !from.empty()) {
        const std::size_t c = shift + distance(from.size(), to.size() - shift);
        if (c < best_cost) way = Way::PutFront, k = shift, best_cost = c;
      }
      // Member by member: one operation per unequal member and per member added or removed.
      const std::size_t budget = best_cost + 1;
      const std::size_t common = std::min(from.size(), to.size());
      std::size_t in_place = std::max(from.size(), to.size()) - common;
      for (std::size_t i = 0; i < common && in_place < budget; ++i) in_place += same(from[i], to[i]) ? 0 : 1;
      if (std::min(in_place, budget) <= best_cost) way = Way::InPlace;
    }
    switch (way) {
      case Way::DropFront:
        for (std::size_t i = 0; i < k; ++i) push("remove", path + "/0");
        fit_end(path, from.size() - k, to);
        return;
      case Way::PutFront: {
        const std::size_t kept = std::min(from.size(), to.size() - k);
        for (std::size_t i = from.size(); i > kept; --i) push("remove", member_path(path, i - 1));
        for (std::size_t i = 0; i < k; ++i) push("add", member_path(path, i), value_of(to[i]));
        fit_end(path, k + kept, to);
        return;
      }
      case Way::InPlace: break;
    }
    const std::size_t common = std::min(from.size(), to.size());
    for (std::size_t i = 0; i < common; ++i)
      if (!same(from[i], to[i])) push("replace", member_path(path, i), value_of(to[i]));
    fit_end(path, from.size(), to);
  }

  // A list of records: of one length and with no member of either found shifted in the other, it
  // is told member by member (json::diff's plan then); otherwise it is planned on its JSON values.
  template <class L>
  void diff_record_list(const std::string& path, const L& from, const L& to) {
    bool in_place = from.size() == to.size();
    for (std::size_t k = 1; k < from.size() && in_place; ++k) {
      bool agree_dropped = true, agree_put = true;
      for (std::size_t i = 0; i + k < from.size() && (agree_dropped || agree_put); ++i) {
        if (agree_dropped) agree_dropped = same(from[k + i], to[i]);
        if (agree_put) agree_put = same(to[k + i], from[i]);
      }
      in_place = !agree_dropped && !agree_put;
    }
    if (in_place) {
      for (std::size_t i = 0; i < from.size(); ++i) diff(member_path(path, i), from[i], to[i]);
    } else if (!same(from, to)) {
      diff_values(path, value_of(from), value_of(to));
    }
  }

  json::Value& ops_;
};

}  // namespace

json::Value system_value(const system::System& record) { return value_of(record); }

void hold_unshown_readings(const system::System& told, system::System& now) {
  auto& cores = now.cpu.cores;
  if (told.cpu.cores.size() != cores.size()) return;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    const auto& threads = told.cpu.cores[i].threads;
    if (threads.size() == cores[i].threads.size()) cores[i].threads = threads;
  }
}

void hold_unshown_readings(const json::Value& told, system::System& now) {
  const auto cpu = told.find("cpu");
  if (cpu == told.end() || !cpu->is_object()) return;
  const auto told_cores = cpu->find("cores");
  auto& cores = now.cpu.cores;
  if (told_cores == cpu->end() || !told_cores->is_array() || told_cores->size() != cores.size()) return;
  // A reading told as null reads back as one that is written null.
  const auto reading = [](const json::Value& thread, const char* key) {
    const auto v = thread.find(key);
    return v != thread.end() && v->is_number() ? v->get<double>() : std::numeric_limits<double>::quiet_NaN();
  };
  for (std::size_t i = 0; i < cores.size(); ++i) {
    const json::Value& core = (*told_cores)[i];
    if (!core.is_object()) continue;
    const auto threads = core.find("threads");
    if (threads == core.end() || !threads->is_array() || threads->size() != cores[i].threads.size()) continue;
    for (std::size_t j = 0; j < threads->size(); ++j) {
      const json::Value& was = (*threads)[j];
      auto& thread = cores[i].threads[j];
      const double temperature = reading(was, "temperature");
      thread.temperature = std::isfinite(temperature) ? std::optional<double>(temperature) : std::nullopt;
      thread.frequency = reading(was, "frequency");
      thread.load = reading(was, "load");
      thread.voltage = reading(was, "voltage");
    }
  }
}

json::Value system_change(const system::System& told, const system::System& now) {
  json::Value ops = json::Value::array();
  Change(ops).diff("", told, now);
  return ops;
}

}  // namespace vexa::app::pipe_handler
