#include "libs/platform/host/wmi_wql.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vexa::platform::host {
namespace {

using Json = nlohmann::ordered_json;

struct Token {
  enum class Kind : std::uint8_t { Word, Text, Number, Symbol, End };
  Kind kind = Kind::End;
  std::string text;
};

const HResult kInvalidQuery{wbem::kInvalidQuery};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

HResultOr<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      out.push_back({Token::Kind::Word, std::string(s.substr(i, j - i))});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               ((c == '-' || c == '+') && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      std::size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      out.push_back({Token::Kind::Number, std::string(s.substr(i, j - i))});
      i = j;
    } else if (c == '\'' || c == '"') {
      std::string text;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < s.size()) {
        if (s[j] == '\\' && j + 1 < s.size()) {
          text.push_back(s[j + 1]);
          j += 2;
        } else if (s[j] == c) {
          closed = true;
          ++j;
          break;
        } else {
          text.push_back(s[j++]);
        }
      }
      if (!closed) return std::unexpected(kInvalidQuery);
      out.push_back({Token::Kind::Text, std::move(text)});
      i = j;
    } else {
      static constexpr std::string_view kTwo[] = {"<>", "!=", "<=", ">="};
      std::string sym(1, c);
      for (auto two : kTwo)
        if (s.substr(i).starts_with(two)) sym = std::string(two);
      if (sym.size() == 1 && std::string_view("=<>(),*").find(c) == std::string_view::npos)
        return std::unexpected(kInvalidQuery);
      out.push_back({Token::Kind::Symbol, sym == "!=" ? "<>" : sym});
      i += sym.size();
    }
  }
  out.push_back({Token::Kind::End, {}});
  return out;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  HResultOr<WqlQuery> query() {
    WqlQuery q;
    if (!keyword("select")) return std::unexpected(kInvalidQuery);
    if (symbol("*")) {
      // all properties
    } else {
      do {
        if (peek().kind != Token::Kind::Word || is_reserved(peek().text)) return std::unexpected(kInvalidQuery);
        q.properties.push_back(take().text);
      } while (symbol(","));
    }
    if (!keyword("from")) return std::unexpected(kInvalidQuery);
    if (peek().kind != Token::Kind::Word || is_reserved(peek().text)) return std::unexpected(kInvalidQuery);
    q.class_name = take().text;
    if (keyword("where")) {
      auto cond = or_expr();
      if (!cond) return std::unexpected(cond.error());
      q.where = std::move(*cond);
    }
    if (peek().kind != Token::Kind::End) return std::unexpected(kInvalidQuery);
    return q;
  }

 private:
  using Node = std::unique_ptr<WqlCondition>;

  HResultOr<Node> or_expr() {
    auto left = and_expr();
    if (!left) return left;
    while (keyword("or")) {
      auto right = and_expr();
      if (!right) return right;
      left = join(WqlCondition::Kind::Or, std::move(*left), std::move(*right));
    }
    return left;
  }
  HResultOr<Node> and_expr() {
    auto left = unary();
    if (!left) return left;
    while (keyword("and")) {
      auto right = unary();
      if (!right) return right;
      left = join(WqlCondition::Kind::And, std::move(*left), std::move(*right));
    }
    return left;
  }
  HResultOr<Node> unary() {
    if (keyword("not")) {
      auto inner = unary();
      if (!inner) return inner;
      auto n = std::make_unique<WqlCondition>();
      n->kind = WqlCondition::Kind::Not;
      n->left = std::move(*inner);
      return n;
    }
    if (symbol("(")) {
      auto inner = or_expr();
      if (!inner) return inner;
      if (!symbol(")")) return std::unexpected(kInvalidQuery);
      return inner;
    }
    return comparison();
  }
  HResultOr<Node> comparison() {
    if (peek().kind != Token::Kind::Word || is_reserved(peek().text)) return std::unexpected(kInvalidQuery);
    auto n = std::make_unique<WqlCondition>();
    n->property = take().text;
    if (keyword("is")) {
      n->kind = keyword("not") ? WqlCondition::Kind::IsNotNull : WqlCondition::Kind::IsNull;
      if (!keyword("null")) return std::unexpected(kInvalidQuery);
      return n;
    }
    if (peek().kind != Token::Kind::Symbol) return std::unexpected(kInvalidQuery);
    const std::string op = take().text;
    if (op != "=" && op != "<>" && op != "<" && op != ">" && op != "<=" && op != ">=")
      return std::unexpected(kInvalidQuery);
    n->op = op;
    const Token lit = take();
    if (lit.kind == Token::Kind::Text) {
      n->literal = lit.text;
    } else if (lit.kind == Token::Kind::Number) {
      n->literal = std::strtod(lit.text.c_str(), nullptr);
    } else if (lit.kind == Token::Kind::Word && lower(lit.text) == "true") {
      n->literal = true;
    } else if (lit.kind == Token::Kind::Word && lower(lit.text) == "false") {
      n->literal = false;
    } else if (lit.kind == Token::Kind::Word && lower(lit.text) == "null") {
      n->literal = WqlNull{};
    } else {
      return std::unexpected(kInvalidQuery);
    }
    return n;
  }

  static Node join(WqlCondition::Kind kind, Node l, Node r) {
    auto n = std::make_unique<WqlCondition>();
    n->kind = kind;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }
  static bool is_reserved(std::string_view w) {
    const auto l = lower(w);
    return l == "select" || l == "from" || l == "where" || l == "and" || l == "or" || l == "not" || l == "is" ||
           l == "null";
  }
  const Token& peek() const { return t_[pos_]; }
  Token take() { return pos_ + 1 < t_.size() ? t_[pos_++] : t_[pos_]; }
  bool keyword(std::string_view w) {
    if (peek().kind == Token::Kind::Word && lower(peek().text) == w) return ++pos_, true;
    return false;
  }
  bool symbol(std::string_view s) {
    if (peek().kind == Token::Kind::Symbol && peek().text == s) return ++pos_, true;
    return false;
  }

  std::vector<Token> t_;
  std::size_t pos_ = 0;
};

// A DMTF date-time (yyyymmddHHMMSS.ffffff+uuu) as microseconds since 1970, for ordering.
std::optional<long double> dmtf_instant(std::string_view s) {
  if (s.size() != 25 || s[14] != '.' || (s[21] != '+' && s[21] != '-')) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<long long> {
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + len, v);
    if (ec != std::errc() || p != s.data() + at + len) return std::nullopt;
    return v;
  };
  auto y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2), se = num(12, 2), us = num(15, 6),
       off = num(22, 3);
  if (!y || !mo || !d || !h || !mi || !se || !us || !off) return std::nullopt;
  long long yy = *y - (*mo <= 2 ? 1 : 0);
  const long long era = (yy >= 0 ? yy : yy - 399) / 400;
  const long long yoe = yy - era * 400;
  const long long doy = (153 * ((*mo + 9) % 12) + 2) / 5 + *d - 1;
  const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  const long long offset = s[21] == '-' ? -*off : *off;
  return ((((static_cast<long double>(days) * 24 + *h) * 60 + *mi - offset) * 60 + *se) * 1e6L) + *us;
}

bool is_numeric(CimType t) {
  switch (t) {
    case cim::kSInt8:
    case cim::kUInt8:
    case cim::kSInt16:
    case cim::kUInt16:
    case cim::kSInt32:
    case cim::kUInt32:
    case cim::kSInt64:
    case cim::kUInt64:
    case cim::kReal32:
    case cim::kReal64: return true;
    default: return false;
  }
}

std::optional<long double> number_of(const Json& v) {
  if (v.is_number()) return v.get<long double>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    const long double d = std::strtold(s.c_str(), &end);
    if (!s.empty() && end == s.c_str() + s.size()) return d;
  }
  return std::nullopt;
}

std::optional<long double> number_of(const WqlLiteral& lit) {
  if (auto* d = std::get_if<double>(&lit)) return *d;
  if (auto* b = std::get_if<bool>(&lit)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&lit)) return number_of(Json(*s));
  return std::nullopt;
}

template <typename T>
bool compare(const T& a, const T& b, std::string_view op) {
  if (op == "=") return a == b;
  if (op == "<>") return a != b;
  if (op == "<") return a < b;
  if (op == ">") return a > b;
  if (op == "<=") return a <= b;
  return a >= b;
}

bool compare_value(const Json& value, CimType type, const WqlCondition& c) {
  if (value.is_null() || std::holds_alternative<WqlNull>(c.literal) || (type & cim::kFlagArray) != 0) return false;
  if (is_numeric(type) || type == cim::kBoolean) {
    auto a = number_of(value);
    auto b = number_of(c.literal);
    if (type == cim::kBoolean) {
      if (auto* s = std::get_if<std::string>(&c.literal)) {
        const auto l = lower(*s);
        if (l == "true") b = 1;
        if (l == "false") b = 0;
      }
    }
    return a && b && compare(*a, *b, c.op);
  }
  std::string rhs;
  if (auto* s = std::get_if<std::string>(&c.literal)) {
    rhs = *s;
  } else if (auto* d = std::get_if<double>(&c.literal)) {
    rhs = Json(*d).dump();
  } else {
    rhs = std::get<bool>(c.literal) ? "TRUE" : "FALSE";
  }
  const std::string lhs = value.is_string() ? value.get<std::string>() : value.dump();
  if (type == cim::kDateTime) {
    auto a = dmtf_instant(lhs);
    auto b = dmtf_instant(rhs);
    if (a && b) return compare(*a, *b, c.op);
  }
  return compare(lower(lhs), lower(rhs), c.op);
}

}  // namespace

HResultOr<WqlQuery> parse_wql(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(tokens.error());
  return Parser(std::move(*tokens)).query();
}

HResultOr<bool> wql_matches(const WqlCondition& c, const WqlLookup& lookup) {
  switch (c.kind) {
    case WqlCondition::Kind::And:
    case WqlCondition::Kind::Or: {
      auto l = wql_matches(*c.left, lookup);
      if (!l) return l;
      auto r = wql_matches(*c.right, lookup);
      if (!r) return r;
      return c.kind == WqlCondition::Kind::And ? (*l && *r) : (*l || *r);
    }
    case WqlCondition::Kind::Not: {
      auto inner = wql_matches(*c.left, lookup);
      if (!inner) return inner;
      return !*inner;
    }
    case WqlCondition::Kind::IsNull:
    case WqlCondition::Kind::IsNotNull:
    case WqlCondition::Kind::Compare: {
      auto found = lookup(c.property);
      if (!found) return std::unexpected(kInvalidQuery);
      const Json& value = *found->first;
      if (c.kind == WqlCondition::Kind::IsNull) return value.is_null();
      if (c.kind == WqlCondition::Kind::IsNotNull) return !value.is_null();
      return compare_value(value, found->second, c);
    }
  }
  return false;
}

}  // namespace vexa::platform::host
