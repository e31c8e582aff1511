#pragma once
// The record families of the front-end data contract, as the fixtures program knows them: for each
// family its samples (written by the family's one writer: every variant, optionals absent and
// present, non-finite floats, empty and one-entry lists) and, where the family has a reader, the
// reader followed by the writer. Family names are snake_case after their record.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/json/reader.h"

namespace vexa::tools::contract_fixtures {

// A document read by the family's reader and written back by its writer (compact), or the
// reader's error.
using ReadBack = std::function<std::expected<std::string, json::JsonError>(const json::Value&)>;

struct Family {
  std::string_view name;
  std::function<std::vector<std::string>()> samples;  // compact JSON texts, as the writer wrote them
  ReadBack read_back;                                 // empty when the family is only written
};

[[nodiscard]] std::span<const Family> families();
[[nodiscard]] const Family* find_family(std::string_view name);

// Every enumeration's names in declaration order: name -> names.
[[nodiscard]] std::vector<std::pair<std::string_view, std::vector<std::string_view>>> enumerations();

}  // namespace vexa::tools::contract_fixtures
