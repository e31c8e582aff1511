#pragma once
// The part of WQL the host's WMI answers: SELECT <properties | *> FROM <class>
// [WHERE <condition>], where a condition is comparisons (=, <>, !=, <, >, <=, >=) of a
// property with a literal ('text', "text", a number, TRUE, FALSE), `property IS [NOT] NULL`,
// joined by AND, OR, NOT and parentheses. Keywords and names compare without regard to case.
// Anything else is WBEM_E_INVALID_QUERY, as WMI answers it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/wmi.h"

namespace vexa::platform::host {

struct WqlNull {};
using WqlLiteral = std::variant<WqlNull, std::string, double, bool>;

struct WqlCondition {
  enum class Kind : std::uint8_t { And, Or, Not, Compare, IsNull, IsNotNull };
  Kind kind = Kind::Compare;
  std::unique_ptr<WqlCondition> left;   // And, Or, Not
  std::unique_ptr<WqlCondition> right;  // And, Or
  std::string property;                 // Compare, IsNull, IsNotNull
  std::string op;                       // "=", "<>", "<", ">", "<=", ">=" ("!=" is kept as "<>")
  WqlLiteral literal;
};

struct WqlQuery {
  std::vector<std::string> properties;  // empty for *
  std::string class_name;
  std::unique_ptr<WqlCondition> where;  // null without WHERE
};

[[nodiscard]] HResultOr<WqlQuery> parse_wql(std::string_view text);

// A property's stored value (JSON) and its declared CIM type; nullopt when the class has no
// such property.
using WqlLookup = std::function<std::optional<std::pair<const nlohmann::ordered_json*, CimType>>(std::string_view)>;

// Whether an instance matches; WBEM_E_INVALID_QUERY for a property the class does not have.
[[nodiscard]] HResultOr<bool> wql_matches(const WqlCondition& condition, const WqlLookup& lookup);

}  // namespace vexa::platform::host
