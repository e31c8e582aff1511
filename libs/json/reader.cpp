/*
 * Turns JSON text into a Value and words the refusals that typed reads report. parse drives a
 * StrictBuilder, whose handlers put each value under the innermost open container and return false
 * to stop at the first refusal. read_enum and RecordReader work on a finished Value; a
 * RecordReader points into it and into the field list, so both must outlive the reader.
 */
#include "libs/json/reader.h"

#include <cmath>
#include <set>
#include <utility>

#include "libs/json/writer.h"
#include "libs/runtime/bounded_text.h"

namespace vexa::json {
namespace {

// `column` counts the bytes since the last newline, so it starts at zero; with_position adds the
// one.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column (1-based, in bytes) of byte offset `pos` of `text`.
Position position_of(std::string_view text, std::size_t pos) {
  Position p;
  // Clamped because an error at the end of input may be reported past the last byte.
  const std::size_t end = std::min(pos, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

// Builds the value while refusing what the DOM parser would let through: a key given twice
// (nlohmann keeps the last), non-finite numbers and runaway nesting. The SAX parser itself is
// iterative, so deep input cannot exhaust the stack before the depth check stops it.
class StrictBuilder : public nlohmann::json_sax<Value> {
 public:
  explicit StrictBuilder(std::string_view text) : text_(text) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t& raw) override {
    if (!std::isfinite(v)) return fail(fmt::format("number out of range: {}", raw));
    return put(Value(v));
  }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (!open(Value::object())) return false;
    // Pushed only once open has succeeded. keys_ thus has one set per open object, while stack_
    // also holds the arrays.
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return fail(fmt::format("duplicate field `{}`", text::quote_bounded(k)));
    // One string serves all levels: place uses it as soon as the member's value begins, before a
    // nested object can report a key of its own.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    // nlohmann's message reads "[json.exception.parse_error.101] parse error at line 1, column 2:
    // syntax error while parsing value - ..."; keep the part after the position.
    std::string what = ex.what();
    // nlohmann's id for a number too large for a double, such as 1e999. Its message has no
    // position to cut off, so it is replaced whole.
    if (ex.id == 406) {
      what = "number out of range";
    } else if (auto colon = what.find(": "); colon != std::string::npos) {
      what = what.substr(colon + 2);
    }
    if (!error_) error_ = with_position(what, position);
    return false;
  }

  // Callable only on an rvalue, because it moves the root out and leaves the builder spent.
  std::expected<Value, JsonError> result() && {
    if (error_) return std::unexpected(JsonError{*error_});
    return std::move(root_);
  }

 private:
  std::string with_position(const std::string& what, std::size_t byte_pos) const {
    // nlohmann counts the bytes read, including the offending one. A count of 2 becomes offset 1,
    // with one byte before it, and is printed as column 2; a count of 0 stays at the start.
    const auto p = position_of(text_, byte_pos == 0 ? 0 : byte_pos - 1);
    return fmt::format("{} at line {} column {}", what, p.line, p.column + 1);
  }

  bool fail(std::string what) {
    // The handler does not learn the byte offset of the token; the message names the cause.
    if (!error_) error_ = std::move(what);
    return false;
  }

  // Stores the value as the root, as the next array member or under the pending key, and returns
  // where it now lives, so that open can make it the innermost container.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // Creates the member. key has already refused a repeated name, so no earlier value is
    // overwritten.
    auto& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    // Checked before the container is placed: with 128 open, the 129th is refused, while a plain
    // value inside the 128th still passes.
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    stack_.push_back(place(std::move(v)));
    return true;
  }

  std::string_view text_;
  Value root_;
  // The open containers, outermost first. The pointers stay valid because only the innermost one
  // grows: an array that may move its members has no open child at that time.
  std::vector<Value*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::optional<std::string> error_;
};

std::string short_float(double d) { return format_f64(d); }

}  // namespace

std::expected<Value, JsonError> parse(std::string_view text) {
  StrictBuilder builder(text);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                            /*strict=*/true,
                                            /*ignore_comments=*/false);
  auto result = std::move(builder).result();
  // A failed parse must not hand out a partly built root, even if no handler recorded a reason.
  if (!ok && result) return std::unexpected(JsonError{"invalid JSON"});
  return result;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    // The parser reports integers without a sign as unsigned; reading them as 64-bit unsigned
    // keeps values above the signed maximum intact.
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", short_float(v.get<double>()));
    case Value::value_t::string: {
      // A page may send a megabyte where a number belongs: the error quotes a bounded prefix.
      const std::string& whole = v.get_ref<const std::string&>();
      const std::string_view shown = text::bounded_prefix(whole);
      std::string quoted;
      append_quoted(quoted, shown);
      // The note gives the full length and is added only when something was cut, so a short string
      // is quoted as it is.
      if (shown.size() < whole.size()) quoted += text::cut_note(whole.size());
      return "string " + quoted;
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    default: return "value";
  }
}

JsonError invalid_type(const Value& v, std::string_view expected) {
  return JsonError{fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

JsonError missing_field(std::string_view name) { return JsonError{fmt::format("missing field `{}`", name)}; }

std::expected<std::size_t, JsonError> read_enum(const Value& v, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    // Points at the key inside `v`, without a copy. An object with two members, or whose one value
    // is not null, falls through to the type error.
    name = &v.begin().key();
  } else {
    return std::unexpected(invalid_type(v, "a variant name"));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *name) return i;
  // Reached only when no name matched, so the list of choices is built just for the error.
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += fmt::format("`{}`", names[i]);
  }
  return std::unexpected(
      JsonError{fmt::format("unknown variant `{}`, expected one of {}", text::quote_bounded(*name), expected)});
}

std::expected<RecordReader, JsonError> RecordReader::open(const Value& v, std::string_view record,
                                                          std::span<const std::string_view> fields) {
  if (v.is_array()) {
    // Only a surplus is refused here. A shorter array opens normally, and its missing tail shows
    // up as absent members in find.
    if (v.size() > fields.size())
      return std::unexpected(JsonError{
          fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields.size())});
    return RecordReader(&v, fields);
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, fmt::format("struct {}", record)));
  return RecordReader(&v, fields);
}

const Value* RecordReader::find(std::string_view field) const {
  if (value_->is_object()) {
    auto it = value_->find(field);
    return it == value_->end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // The position in the field list is the position in the array. With fields a, b, c and the
    // value [1, 2], b gives the 2, while c has index 2, beyond the array, and gives null, which
    // `required` turns into a missing field error.
    if (fields_[i] == field) return i < value_->size() ? &(*value_)[i] : nullptr;
  }
  return nullptr;
}

}  // namespace vexa::json
