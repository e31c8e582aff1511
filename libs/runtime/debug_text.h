#pragma once
// The one-line diagnostic text form of values, as the service's logs and error texts show them:
//
//   record            Name { field: value, other: value }     (no fields: Name)
//   tuple variant     Name(a, b)             unit variant  Name
//   optional          Some(3) / None         result        Ok(()) / Err(Timeout(2s))
//   list, array       [a, b]                 map           {key: value}     set  {a, b}
//   pair, tuple       (a, b)                 text          "a\"b\n"         char 'x'
//   integer           -12                    bool          true
//   float             1.0, 0.1, 1e16, 1.5e-5, -0.0, NaN, inf (shortest round trip, f32 in its own
//                     precision)
//   duration          1.5s, 250ms, 10µs, 7ns
//
// A type describes itself by one function found by argument-dependent lookup,
//
//   void debug_text(vexa::debug::DebugWriter& w, const Clock& c) {
//     w.record("Clock").field("core", c.core).field("memory", c.memory).finish();
//   }
//
// or, for a plain record, by naming its fields once (the list other writers can share):
//
//   struct Clock {
//     double core = 0;
//     double memory = 0;
//     static constexpr std::string_view kRecordName = "Clock";
//     static constexpr auto kRecordFields =
//         std::tuple{debug::field("core", &Clock::core), debug::field("memory", &Clock::memory)};
//   };
//
// after which it renders anywhere: inside other records, lists, optionals, and in log lines
// through `debug::dbg(value)` ("{}" in a format string) or `debug::debug_string(value)`.
//
// A `debug_text` overload is found with the usual conversions, so one taking a type that others
// convert to implicitly (a std::variant and its alternatives) would also claim those others: such a
// type specialises `DebugForm<T>` instead, which matches it exactly.
//
// A library whose types describe themselves by a scheme of its own (the record codec's records,
// enums and tagged unions, libs/codec/record.h) renders that whole family through one partial
// specialisation of `DebugForm<T>` with a `static void write(DebugWriter&, const T&)`, visible
// wherever such a type is defined. A type's own `debug_text` still comes first.
// Rendering appends to one string in one pass, without intermediate texts.
//
// The "display" form is the plain one used in message texts: text unquoted, floats in decimal
// without exponent and without ".0" on whole numbers (1, 0.00001, 10000000000000000).

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

namespace vexa::debug {

class DebugWriter;

// Texts of single values, appended to `out`.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
void append_f64_display(std::string& out, double value);
void append_f32_display(std::string& out, float value);
// In double quotes with backslash escapes; bytes that are not UTF-8 as \xhh.
void append_quoted(std::string& out, std::string_view text);
void append_char(std::string& out, char32_t c);
void append_duration(std::string& out, std::chrono::nanoseconds value);

// One named field of a record, for a record's field list (kRecordFields).
template <typename Owner, typename Member>
struct FieldRef {
  std::string_view name;
  Member Owner::*member;
};
template <typename Owner, typename Member>
[[nodiscard]] constexpr FieldRef<Owner, Member> field(std::string_view name, Member Owner::*member) {
  return {name, member};
}

// Rendering of a family of types by a library's own scheme (see the header's opening).
template <typename T>
struct DebugForm {};

namespace detail {
template <typename T>
concept HasDebugForm = requires(DebugWriter& w, const T& v) {
  DebugForm<T>::write(w, v);
};
template <typename T>
concept ListedRecord = requires {
  { T::kRecordName } -> std::convertible_to<std::string_view>;
  std::tuple_size<std::remove_cvref_t<decltype(T::kRecordFields)>>::value;
};
template <typename T>
concept SelfDescribing = requires(DebugWriter& w, const T& v) {
  debug_text(w, v);
};
template <typename T>
concept TextLike = std::convertible_to<const T&, std::string_view>;
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <typename T>
struct IsTuple : std::false_type {};
template <typename... Ts>
struct IsTuple<std::tuple<Ts...>> : std::true_type {};
template <typename A, typename B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
template <typename T>
struct IsVariant : std::false_type {};
template <typename... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};
template <typename T>
concept MapLike = std::ranges::input_range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
template <typename T>
concept SetLike = std::ranges::input_range<T> && requires {
  typename T::key_type;
} && !MapLike<T>;
template <typename T>
concept CharLike = std::same_as<T, char> || std::same_as<T, char8_t> || std::same_as<T, char32_t>;

// Code point classes of the text form (Unicode 14.0 data).
bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);
}  // namespace detail

template <typename T>
void write_value(DebugWriter& w, const T& value);

// A text rendered as it stands, without quotes: the name of a unit variant kept as text.
struct Bare {
  std::string_view text;
};

// A value whose form is written by `render(DebugWriter&)`: a nested form built on the spot.
template <typename F>
struct Rendered {
  F render;
};
template <typename F>
[[nodiscard]] Rendered<F> rendered(F render) {
  return Rendered<F>{std::move(render)};
}

// Builds `Name { a: 1, b: 2 }`; `Name` alone when no field is added.
class RecordWriter {
 public:
  template <typename T>
  RecordWriter& field(std::string_view name, const T& value);
  DebugWriter& finish();

 private:
  friend class DebugWriter;
  explicit RecordWriter(DebugWriter& w) : w_(w) {}
  DebugWriter& w_;
  bool has_fields_ = false;
};

// Builds `Name(a, b)`, or `(a, b)` without a name (a one-element tuple without a name is `(a,)`).
class TupleWriter {
 public:
  template <typename T>
  TupleWriter& field(const T& value);
  DebugWriter& finish();

 private:
  friend class DebugWriter;
  TupleWriter(DebugWriter& w, bool named) : w_(w), named_(named) {}
  DebugWriter& w_;
  bool named_;
  std::size_t count_ = 0;
};

// Builds `[a, b]` (list), `{a, b}` (set) or `{k: v, ...}` (map).
class SequenceWriter {
 public:
  template <typename T>
  SequenceWriter& entry(const T& value);
  template <typename K, typename V>
  SequenceWriter& entry(const K& key, const V& value);
  DebugWriter& finish();

 private:
  friend class DebugWriter;
  SequenceWriter(DebugWriter& w, char close) : w_(w), close_(close) {}
  void separate();
  DebugWriter& w_;
  char close_;
  bool first_ = true;
};

class DebugWriter {
 public:
  explicit DebugWriter(std::string& out) : out_(out) {}

  [[nodiscard]] std::string& out() { return out_; }
  // Appends text as it is: names of unit variants, display texts.
  DebugWriter& raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  // Appends the diagnostic form of `value`.
  template <typename T>
  DebugWriter& value(const T& v) {
    write_value(*this, v);
    return *this;
  }
  RecordWriter record(std::string_view name) {
    out_.append(name);
    return RecordWriter(*this);
  }
  TupleWriter tuple(std::string_view name = {}) {
    out_.append(name);
    out_.push_back('(');
    return TupleWriter(*this, !name.empty());
  }
  SequenceWriter list() {
    out_.push_back('[');
    return SequenceWriter(*this, ']');
  }
  SequenceWriter set() {
    out_.push_back('{');
    return SequenceWriter(*this, '}');
  }
  SequenceWriter map() {
    out_.push_back('{');
    return SequenceWriter(*this, '}');
  }

 private:
  std::string& out_;
};

inline void debug_text(DebugWriter& w, const Bare& bare) { w.raw(bare.text); }
template <typename F>
void debug_text(DebugWriter& w, const Rendered<F>& r) {
  r.render(w);
}

template <typename T>
RecordWriter& RecordWriter::field(std::string_view name, const T& value) {
  w_.raw(has_fields_ ? ", " : " { ").raw(name).raw(": ").value(value);
  has_fields_ = true;
  return *this;
}
inline DebugWriter& RecordWriter::finish() { return has_fields_ ? w_.raw(" }") : w_; }

template <typename T>
TupleWriter& TupleWriter::field(const T& value) {
  if (count_++ != 0) w_.raw(", ");
  w_.value(value);
  return *this;
}
inline DebugWriter& TupleWriter::finish() { return w_.raw(!named_ && count_ == 1 ? ",)" : ")"); }

inline void SequenceWriter::separate() {
  if (!first_) w_.raw(", ");
  first_ = false;
}
template <typename T>
SequenceWriter& SequenceWriter::entry(const T& value) {
  separate();
  w_.value(value);
  return *this;
}
template <typename K, typename V>
SequenceWriter& SequenceWriter::entry(const K& key, const V& value) {
  separate();
  w_.value(key).raw(": ").value(value);
  return *this;
}
inline DebugWriter& SequenceWriter::finish() {
  w_.out().push_back(close_);
  return w_;
}

// The diagnostic form of the standard vocabulary; a type's own `debug_text` comes first.
template <typename T>
void write_value(DebugWriter& w, const T& v) {
  if constexpr (detail::SelfDescribing<T>) {
    debug_text(w, v);
  } else if constexpr (detail::HasDebugForm<T>) {
    DebugForm<T>::write(w, v);
  } else if constexpr (detail::ListedRecord<T>) {
    auto r = w.record(T::kRecordName);
    std::apply([&](const auto&... f) { (r.field(f.name, v.*(f.member)), ...); }, T::kRecordFields);
    r.finish();
  } else if constexpr (std::same_as<T, bool>) {
    w.raw(v ? "true" : "false");
  } else if constexpr (detail::CharLike<T>) {
    append_char(w.out(), static_cast<char32_t>(v));
  } else if constexpr (std::integral<T>) {
    fmt::format_to(std::back_inserter(w.out()), "{}", v);
  } else if constexpr (std::same_as<T, float>) {
    append_f32(w.out(), v);
  } else if constexpr (std::floating_point<T>) {
    append_f64(w.out(), static_cast<double>(v));
  } else if constexpr (detail::TextLike<T>) {
    append_quoted(w.out(), std::string_view(v));
  } else if constexpr (std::same_as<T, std::monostate>) {
    w.raw("()");
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) {
      w.tuple("Some").field(*v).finish();
    } else {
      w.raw("None");
    }
  } else if constexpr (detail::IsExpected<T>::value) {
    if (v.has_value()) {
      if constexpr (std::is_void_v<typename T::value_type>) {
        w.raw("Ok(())");
      } else {
        w.tuple("Ok").field(*v).finish();
      }
    } else {
      w.tuple("Err").field(v.error()).finish();
    }
  } else if constexpr (detail::IsDuration<T>::value) {
    append_duration(w.out(), std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (detail::IsTuple<T>::value) {
    auto t = w.tuple();
    std::apply([&](const auto&... items) { (t.field(items), ...); }, v);
    t.finish();
  } else if constexpr (detail::IsVariant<T>::value) {
    std::visit([&](const auto& alternative) { write_value(w, alternative); }, v);
  } else if constexpr (detail::MapLike<T>) {
    auto m = w.map();
    for (const auto& [key, value] : v) m.entry(key, value);
    m.finish();
  } else if constexpr (detail::SetLike<T>) {
    auto s = w.set();
    for (const auto& item : v) s.entry(item);
    s.finish();
  } else if constexpr (std::ranges::input_range<T>) {
    auto l = w.list();
    for (const auto& item : v) l.entry(item);
    l.finish();
  } else {
    static_assert(sizeof(T) == 0, "no diagnostic form: give the type a debug_text(DebugWriter&, const T&)");
  }
}

template <typename T>
void append_debug(std::string& out, const T& value) {
  DebugWriter w(out);
  write_value(w, value);
}

template <typename T>
[[nodiscard]] std::string debug_string(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// For format strings: fmt::format("got {}", debug::dbg(message)).
template <typename T>
struct Dbg {
  const T& value;
};
template <typename T>
[[nodiscard]] Dbg<T> dbg(const T& value) {
  return Dbg<T>{value};
}

// The display form of a float, for format strings: fmt::format("{}", debug::display(1.0)) is "1".
template <std::floating_point F>
struct Display {
  F value;
};
template <std::floating_point F>
[[nodiscard]] Display<F> display(F value) {
  return Display<F>{value};
}

template <std::floating_point F>
[[nodiscard]] std::string display_string(F value) {
  std::string out;
  if constexpr (std::same_as<F, float>) {
    append_f32_display(out, value);
  } else {
    append_f64_display(out, static_cast<double>(value));
  }
  return out;
}

}  // namespace vexa::debug

template <typename T>
struct fmt::formatter<vexa::debug::Dbg<T>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const vexa::debug::Dbg<T>& d, Context& ctx) const {
    const auto text = vexa::debug::debug_string(d.value);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

template <typename F>
struct fmt::formatter<vexa::debug::Display<F>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const vexa::debug::Display<F>& d, Context& ctx) const {
    const auto text = vexa::debug::display_string(d.value);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
