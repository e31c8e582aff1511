#pragma once
// How the fixtures program makes a family's samples: texts written by the family's one writer, and
// the read-back of a document through the family's reader and writer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "tools/contract_fixtures/families.h"

namespace vexa::tools::contract_fixtures {

using Texts = std::vector<std::string>;

// The largest integer a front-end number holds exactly (2^53 - 1).
inline constexpr std::uint64_t kLargestExact = 9007199254740991ULL;

template <class T, class Write>
inline Texts written(const std::vector<T>& values, Write write) {
  Texts out;
  for (const auto& v : values) {
    json::Writer w;
    write(w, v);
    out.push_back(std::move(w).take());
  }
  return out;
}

inline Texts rendered(const std::vector<json::Value>& values) {
  Texts out;
  for (const auto& v : values) out.push_back(json::render(v));
  return out;
}

template <class T, class Read, class Write>
ReadBack read_then_write(Read read, Write write) {
  return [read, write](const json::Value& v) -> std::expected<std::string, json::JsonError> {
    auto got = read(v);
    if (!got) return std::unexpected(got.error());
    json::Writer w;
    write(w, static_cast<const T&>(*got));
    return std::move(w).take();
  };
}

template <class T, class Write>
Texts list_samples(const std::vector<T>& items, Write write_one) {
  // An empty list, a one-entry list, and every item in one list.
  std::vector<std::vector<T>> lists = {{}, {items.front()}, items};
  return written(lists, [&](json::Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& item : list) write_one(w, item);
    w.end_array();
  });
}

// Families added by area (each in its own file).
void add_optimizer_families(std::vector<Family>& f);
[[nodiscard]] std::vector<std::pair<std::string_view, std::vector<std::string_view>>> optimizer_enumerations();
void add_page_families(std::vector<Family>& f);
[[nodiscard]] std::vector<std::pair<std::string_view, std::vector<std::string_view>>> page_enumerations();

}  // namespace vexa::tools::contract_fixtures
