#include "src/pipe_handler/system_change.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/json/patch.h"
#include "libs/json/writer.h"
#include "src/contract/system_record.h"

namespace vexa::app::pipe_handler {
namespace {

using system::System;

// ---- records with every member set ---------------------------------------------------------------

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSeq : std::false_type {};
template <class T>
struct IsSeq<std::vector<T>> : std::true_type {};
template <class T>
struct IsSeq<system::Deque<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::unordered_map<std::string, T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsSampler : std::false_type {};
template <class T>
struct IsSampler<system::SamplerHistory<T>> : std::true_type {};
template <class T>
concept Record = requires {
  T::kTypeName;
};

// Sets every member of a record, nested ones and list members included, each to a value of its
// own (maps with keys a JSON pointer must escape).
struct Filler {
  int seed = 0;
  int n = 0;

  template <class T, class... Extra>
  void operator()(std::string_view, T& member, Extra&&...) {
    fill(member);
  }

  template <class T>
  void fill(T& m) {
    ++n;
    if constexpr (std::is_same_v<T, std::string>) {
      m = "text " + std::to_string(seed * 1000 + n);
    } else if constexpr (std::is_same_v<T, bool>) {
      m = (seed + n) % 2 == 0;
    } else if constexpr (std::is_floating_point_v<T>) {
      m = static_cast<T>(seed * 100 + n) * static_cast<T>(0.1);
    } else if constexpr (std::is_integral_v<T>) {
      m = static_cast<T>(seed * 100 + n);
    } else if constexpr (IsOptional<T>::value) {
      m.emplace();
      fill(*m);
    } else if constexpr (IsSeq<T>::value) {
      // Lists of records two long, lists of values three (long enough to move on in).
      m.resize(Record<typename T::value_type> ? 2 : 3);
      for (auto& item : m) fill(item);
    } else if constexpr (IsArray<T>::value) {
      for (auto& item : m) fill(item);
    } else if constexpr (IsMap<T>::value) {
      for (const char* key : {"alpha", "be/ta", "ga~mma"}) fill(m[key]);
    } else if constexpr (IsPair<T>::value) {
      fill(m.first);
      fill(m.second);
    } else if constexpr (IsSampler<T>::value) {
      // in memory only
    } else {
      static_assert(Record<T>);
      T::fields(*this, m);
    }
  }
};

System filled(int seed) {
  System record;
  Filler{seed}.fill(record);
  return record;
}

// The record rendered whole and read back, as the change used to be found on.
json::Value form_of(const System& record) { return json::Value::parse(contract::system_json(record)); }

// The change found on the records is the change the JSON forms give, to the digit, both ways.
void expect_same_change(const System& told, const json::Value& told_form, const System& now, const std::string& what) {
  const json::Value now_form = form_of(now);
  EXPECT_EQ(json::render(system_change(told, now)), json::render(json::diff(told_form, now_form))) << what;
  EXPECT_EQ(json::render(system_change(now, told)), json::render(json::diff(now_form, told_form))) << what << " back";
}
void expect_same_change(const System& told, const System& now, const std::string& what) {
  expect_same_change(told, form_of(told), now, what);
}

// Changes one scalar of the record (a list member included), counted in the order of the fields.
struct LeafChanger {
  int target = 0;
  bool to_absent = false;  // a present optional made absent, a float made NaN
  int seen = 0;
  bool changed = false;

  template <class T, class... Extra>
  void operator()(std::string_view, T& member, Extra&&...) {
    visit(member);
  }

  template <class T>
  void visit(T& m) {
    if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
      if (seen++ != target) return;
      changed = true;
      if constexpr (std::is_same_v<T, std::string>) {
        m += " more";
      } else if constexpr (std::is_same_v<T, bool>) {
        m = !m;
      } else if constexpr (std::is_floating_point_v<T>) {
        m = to_absent ? std::numeric_limits<T>::quiet_NaN() : m + static_cast<T>(1.5);
      } else {
        m = static_cast<T>(m + 1);
      }
    } else if constexpr (IsOptional<T>::value) {
      if (to_absent && m && seen == target) {
        ++seen;
        changed = true;
        m.reset();
        return;
      }
      if (m) visit(*m);
    } else if constexpr (IsSeq<T>::value || IsArray<T>::value) {
      for (auto& item : m) visit(item);
    } else if constexpr (IsMap<T>::value) {
      for (auto& [key, item] : m) visit(item);
    } else if constexpr (IsPair<T>::value) {
      visit(m.first);
      visit(m.second);
    } else if constexpr (IsSampler<T>::value) {
    } else {
      T::fields(*this, m);
    }
  }
};

// Reshapes one list or map of the record, counted in the order of the fields.
struct ListChanger {
  int target = 0;
  int way = 0;  // see reshape()
  int seen = 0;
  bool changed = false;
  int seed = 50;

  template <class T, class... Extra>
  void operator()(std::string_view, T& member, Extra&&...) {
    visit(member);
  }

  template <class L>
  void reshape(L& list) {
    using Item = typename L::value_type;
    Item fresh{};
    Filler{seed++}.fill(fresh);
    switch (way) {
      case 0: list.erase(list.begin()), list.push_back(fresh); break;    // moved on by one
      case 1: list.insert(list.begin(), fresh), list.pop_back(); break;  // newest first, moved on
      case 2: list.push_back(fresh); break;
      case 3: list.pop_back(); break;
      case 4: list.erase(list.begin() + 1); break;
      case 5: list.clear(); break;
      case 6: std::swap(list.front(), list.back()); break;
      case 7: list.erase(list.begin()), list.erase(list.begin()), list.push_back(fresh), list.push_back(fresh); break;
      default: list.insert(list.begin(), fresh); break;
    }
  }

  template <class T>
  void visit(T& m) {
    if constexpr (IsSeq<T>::value) {
      if (seen++ == target) {
        changed = true;
        reshape(m);
        return;
      }
      for (auto& item : m) visit(item);
    } else if constexpr (IsMap<T>::value) {
      if (seen++ == target) {
        changed = true;
        if (way % 3 == 0) m.erase(m.begin());
        if (way % 3 == 1) Filler{seed++}.fill(m["de/lta"]);
        if (way % 3 == 2) m.clear();
        return;
      }
      for (auto& [key, item] : m) visit(item);
    } else if constexpr (IsOptional<T>::value) {
      if (m) visit(*m);
    } else if constexpr (IsArray<T>::value) {
      for (auto& item : m) visit(item);
    } else if constexpr (Record<T>) {
      T::fields(*this, m);
    }
  }
};

TEST(SystemChange, TheRecordsValueIsItsJsonFormReadBack) {
  for (const System& record : {System{}, filled(1), filled(7)}) {
    const json::Value value = system_value(record);
    EXPECT_EQ(json::render(value), json::render(json::Value::parse(contract::system_json(record))));
  }
  System odd = filled(2);
  odd.cpu.current_load = -0.0;
  odd.cpu.current_temperature = std::numeric_limits<double>::infinity();
  odd.cpu.thermal_design_power = 1.5e14f;
  odd.cpu.pbo_scalar = 0.1f;
  odd.gpus[0].power = std::numeric_limits<double>::quiet_NaN();
  odd.ram.load_history.push_back(std::nullopt);
  odd.cpu.core_performance_order.reset();
  EXPECT_EQ(json::render(system_value(odd)), json::render(json::Value::parse(contract::system_json(odd))));
}

// Every scalar of the record changed alone, and every present one made absent (NaN for a float).
TEST(SystemChange, EachMemberChangedAloneIsToldAsTheJsonFormsTellIt) {
  const System told = filled(1);
  const json::Value told_form = form_of(told);
  int changed = 0;
  for (const bool to_absent : {false, true}) {
    for (int target = 0;; ++target) {
      System now = told;
      LeafChanger changer{target, to_absent};
      changer.visit(now);
      if (changer.seen <= target && !changer.changed) break;
      if (!changer.changed) continue;
      expect_same_change(told, told_form, now,
                         "scalar " + std::to_string(target) + (to_absent ? " made absent" : " changed"));
      ++changed;
    }
  }
  EXPECT_GT(changed, 500) << "every scalar of the record, twice";
}

// Every list and map reshaped: moved on at either end, grown, cut, emptied, reordered.
TEST(SystemChange, EachListReshapedIsToldAsTheJsonFormsTellIt) {
  const System told = filled(1);
  const json::Value told_form = form_of(told);
  for (int way = 0; way <= 8; ++way) {
    for (int target = 0;; ++target) {
      System now = told;
      ListChanger changer{target};
      changer.way = way;
      changer.visit(now);
      if (!changer.changed) break;
      const std::string what = "list " + std::to_string(target) + " way " + std::to_string(way);
      expect_same_change(told, told_form, now, what);
    }
  }
}

// Records as the machine reports them from one second to the next, and values that read back
// alike though the numbers differ.
TEST(SystemChange, ChangesOfRecordsAsTheyComeAreToldAsTheJsonFormsTellThem) {
  const System base = filled(3);
  const auto with = [&](const std::function<void(System&)>& change) {
    System r = base;
    change(r);
    return r;
  };
  const std::vector<std::pair<std::string, System>> cases = {
      {"equal", base},
      {"a second later", with([](System& r) {
         r.cpu.current_load += 3;
         r.cpu.load_history.pop_front();
         r.cpu.load_history.push_back(12.5);
         r.history_timestamps_ms.pop_front();
         r.history_timestamps_ms.push_back(99999);
         r.gpus[1].load.core = 77;
         r.disks[1].activity_history.pop_front();
         r.disks[1].activity_history.push_back(std::nullopt);
         r.cpu.cores[1].c_state_residency[4] = 0.5;
       })},
      {"a reading gone", with([](System& r) { r.cpu.current_temperature = std::nullopt; })},
      {"negative zero", with([](System& r) { r.cpu.current_load = -0.0; })},
      {"infinity and NaN", with([](System& r) {
         r.cpu.current_load = std::numeric_limits<double>::infinity();
         r.gpus[0].power = std::numeric_limits<double>::quiet_NaN();
       })},
      {"cores all alike, one changed", with([](System& r) {
         for (auto& core : r.cpu.cores) core = r.cpu.cores[0];
       })},
      {"a history filled up from empty", with([](System& r) { r.ram.load_history.clear(); })},
      {"a GPU fewer, a disk more", with([](System& r) {
         r.gpus.erase(r.gpus.begin());
         r.disks.push_back(r.disks[0]);
       })},
      {"thread added", with([](System& r) { r.cpu.cores[0].threads.push_back(r.cpu.cores[0].threads[0]); })},
      {"map rebuilt in another order", with([](System& r) {
         std::unordered_map<std::string, double> rebuilt;
         rebuilt.reserve(64);
         for (const auto& [key, value] : r.gpus[0].extra_temperatures) rebuilt.emplace(key, value);
         r.gpus[0].extra_temperatures = std::move(rebuilt);
       })},
  };
  for (const auto& [what, now] : cases) expect_same_change(base, now, what);
  System nan = base, absent = base;
  nan.cpu.current_temperature = std::numeric_limits<double>::quiet_NaN();
  absent.cpu.current_temperature.reset();
  expect_same_change(nan, absent, "NaN and an absent reading are both null");
  // Cores alike: a change of one of them may be told as the list moved on.
  System alike = cases[5].second;
  System next = alike;
  next.cpu.cores.back().c_state_residency[0] = 42;
  next.cpu.cores.back().c_state_residency[1] = 43;
  next.cpu.cores.back().c_state_residency[2] = 44;
  expect_same_change(alike, next, "one of cores alike changed");
}

// A connection that holds the record told only as JSON holds the same readings as one that holds
// the record itself.
TEST(SystemChange, ReadingsHeldFromTheJsonFormAreTheRecordsOwn) {
  System told = filled(1);
  told.cpu.cores[0].threads[1].temperature = std::nullopt;
  told.cpu.cores[0].threads[0].load = std::numeric_limits<double>::quiet_NaN();
  told.cpu.cores[1].threads.pop_back();
  System now = filled(2);
  System from_record = now, from_form = now;
  hold_unshown_readings(told, from_record);
  hold_unshown_readings(system_value(told), from_form);
  EXPECT_EQ(json::render(system_value(from_record)), json::render(system_value(from_form)));
  EXPECT_EQ(system_value(from_record)["cpu"]["cores"][0]["threads"], system_value(told)["cpu"]["cores"][0]["threads"]);
  EXPECT_NE(system_value(from_record)["cpu"]["cores"][1]["threads"], system_value(told)["cpu"]["cores"][1]["threads"])
      << "a core whose threads differ in number is told as it is";
}

}  // namespace
}  // namespace vexa::app::pipe_handler
