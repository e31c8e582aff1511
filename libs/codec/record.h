#pragma once
// One definition per record: a record lists its fields once, in wire order, and its size pass,
// encoding, budgeted decoding and diagnostic text (debug::debug_string, debug::dbg) all follow from
// that list.
//
//   struct CrashEvent {
//     static constexpr std::string_view kTypeName = "CrashEvent";
//     std::uint16_t event_code = 0;
//     std::optional<std::string> message;
//     std::string time_generated;
//
//     template <typename V, typename Self>
//     static void fields(V& v, Self& r) {
//       v("event_code", r.event_code);
//       v("message", r.message);
//       v("time_generated", r.time_generated);
//     }
//     friend bool operator==(const CrashEvent&, const CrashEvent&) = default;
//   };
//
// `Self` is the record or the const record, so the same list serves readers and writers; equality
// is the defaulted operator. A list or map field may declare the budget reservation of one item,
// `v("drivers", r.drivers, Reserve{72})`, which the service's charge schedule uses (decoder.h).
//
// Wire forms of field types:
//   bool, u8 .. u64, u128, i16 .. i64, f32, f64   primitives of the codec (encoder.h)
//   std::string                                    text (UTF-8 checked on reading)
//   std::vector<std::uint8_t>                      byte string
//   std::array<std::uint8_t, N>                    N raw bytes; other std::array: N items, no count
//   std::optional<T>                               tag 0/1, then T
//   std::vector<T>, std::map / std::unordered_map  count, then items (key and value per entry);
//                                                  a repeated key replaces the earlier value
//   std::pair / std::tuple                         the members in order
//   enum described by `codec_enum(E)` (ADL)        variant index, range-checked
//   tagged union: a class derived from std::variant<A...> with kTypeName
//                                                  variant index (the alternative's position), then
//                                                  the alternative
//   record (kTypeName + fields)                    the fields in order
//
// Describing an enum (in the enum's namespace):
//   enum class MaskKind : std::uint8_t { CpuSet, Affinity };
//   constexpr auto codec_enum(MaskKind) {
//     return vexa::codec::EnumDescription<2>{"MaskKind", {"cpu_set", "affinity"}};
//   }

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "libs/codec/decoder.h"
#include "libs/codec/encoder.h"
#include "libs/runtime/debug_text.h"

namespace vexa::codec {

// The declared budget reservation of one item of a list or map field.
struct Reserve {
  std::uint64_t bytes = 0;
};

template <std::size_t N>
struct EnumDescription {
  std::string_view type_name;
  std::array<std::string_view, N> names;
};

namespace detail {

struct AnyFieldVisitor {
  template <typename F>
  void operator()(std::string_view, F&, Reserve = {}) {}
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <typename K, typename V, typename H, typename E, typename A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <typename T>
struct IsArray : std::false_type {};
template <typename T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <typename T>
struct IsTuple : std::false_type {};
template <typename A, typename B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
template <typename... A>
struct IsTuple<std::tuple<A...>> : std::true_type {};

template <typename... A>
std::variant<A...>& variant_base(std::variant<A...>& v) {
  return v;
}
template <typename... A>
const std::variant<A...>& variant_base(const std::variant<A...>& v) {
  return v;
}

template <typename T>
concept DerivesFromVariant = requires(T& t) {
  detail::variant_base(t);
};

template <typename>
inline constexpr bool kAlwaysFalse = false;

}  // namespace detail

template <typename E>
concept DescribedEnum = std::is_enum_v<E> && requires {
  codec_enum(E{});
};

template <typename T>
concept TaggedUnion = detail::DerivesFromVariant<T> && requires {
  T::kTypeName;
};

template <typename T>
concept Record = !TaggedUnion<T> && requires(T & r, detail::AnyFieldVisitor& v) {
  T::kTypeName;
  T::fields(v, r);
};

template <typename T>
std::string type_name_of();

// Writing ----------------------------------------------------------------------------------------

template <typename Enc, typename T>
void write(Enc& e, const T& v);

template <typename Enc>
struct EncodeVisitor {
  Enc& e;
  template <typename F>
  void operator()(std::string_view, const F& field, Reserve = {}) {
    write(e, field);
  }
};

// Writes `v` through an Encoder or SizeCounter.
template <typename Enc, typename T>
void write(Enc& e, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    e.boolean(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    e.u8(v);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    e.u16(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    e.u32(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    e.u64(v);
  } else if constexpr (std::is_same_v<T, u128>) {
    e.u128(v);
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    e.i16(v);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    e.i32(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    e.i64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    e.f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    e.f64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    e.str(v);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    e.bytes(v);
  } else if constexpr (detail::IsArray<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      e.raw(v);
    } else {
      for (const auto& item : v) write(e, item);
    }
  } else if constexpr (detail::IsOptional<T>::value) {
    e.option_tag(v.has_value());
    if (v) write(e, *v);
  } else if constexpr (detail::IsVector<T>::value || detail::IsMap<T>::value) {
    e.length(static_cast<std::uint64_t>(std::size(v)));
    if constexpr (detail::IsVector<T>::value && kFixedWidthNumber<typename T::value_type>) {
      if (takes_natural_width<typename T::value_type>(e.form())) {
        e.natural_items(std::span<const typename T::value_type>(v));
        return;
      }
    }
    for (const auto& item : v) write(e, item);
  } else if constexpr (detail::IsTuple<T>::value) {
    std::apply([&](const auto&... member) { (write(e, member), ...); }, v);
  } else if constexpr (DescribedEnum<T>) {
    e.variant_index(static_cast<std::uint32_t>(v));
  } else if constexpr (TaggedUnion<T>) {
    const auto& base = detail::variant_base(v);
    e.variant_index(static_cast<std::uint32_t>(base.index()));
    std::visit([&](const auto& alternative) { write(e, alternative); }, base);
  } else if constexpr (Record<T>) {
    EncodeVisitor<Enc> visitor{e};
    T::fields(visitor, v);
  } else {
    static_assert(detail::kAlwaysFalse<T>, "type has no wire form");
  }
}

// Exact encoded length of `v`.
template <typename T>
[[nodiscard]] std::uint64_t encoded_size(const T& v, IntForm form = IntForm::Varint) {
  SizeCounter counter(form);
  write(counter, v);
  return counter.size();
}

// Appends the encoding of `v` to `out`.
template <typename T>
void encode_append(std::vector<std::uint8_t>& out, const T& v, IntForm form = IntForm::Varint) {
  Encoder encoder(out, form);
  write(encoder, v);
}

// Size pass, then a write pass into a buffer of exactly that size.
template <typename T>
[[nodiscard]] std::vector<std::uint8_t> encode_to_vec(const T& v, IntForm form = IntForm::Varint) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(encoded_size(v, form)));
  encode_append(out, v, form);
  return out;
}

// Reading ----------------------------------------------------------------------------------------

template <typename T>
DecodeResult<void> read(Decoder& d, T& out, std::uint64_t declared_item = 0);

struct DecodeVisitor {
  Decoder& d;
  DecodeResult<void> result{};
  template <typename F>
  void operator()(std::string_view, F& field, Reserve reserve = {}) {
    if (result) result = read(d, field, reserve.bytes);
  }
};

namespace detail {

template <typename T, typename R>
DecodeResult<void> assign(T& out, R&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = static_cast<T>(*r);
  return {};
}

template <typename V, std::size_t... I>
DecodeResult<void> read_alternative(Decoder& d, V& v, std::size_t index, std::index_sequence<I...>) {
  DecodeResult<void> result{};
  (void)((index == I ? (result = read(d, v.template emplace<I>()), true) : false) || ...);
  return result;
}

}  // namespace detail

// Reads into `out`. `declared_item` is the declared reservation of one item when `out` is a list
// or map (0: none declared).
template <typename T>
DecodeResult<void> read(Decoder& d, T& out, std::uint64_t declared_item) {
  if constexpr (std::is_same_v<T, bool>) {
    return detail::assign(out, d.boolean());
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return detail::assign(out, d.u8());
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return detail::assign(out, d.u16());
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return detail::assign(out, d.u32());
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return detail::assign(out, d.u64());
  } else if constexpr (std::is_same_v<T, u128>) {
    return detail::assign(out, d.u128());
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return detail::assign(out, d.i16());
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return detail::assign(out, d.i32());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return detail::assign(out, d.i64());
  } else if constexpr (std::is_same_v<T, float>) {
    return detail::assign(out, d.f32());
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::assign(out, d.f64());
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto s = d.str();
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::move(*s);
    return {};
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    auto b = d.bytes();
    if (!b) return std::unexpected(std::move(b.error()));
    out = std::move(*b);
    return {};
  } else if constexpr (detail::IsArray<T>::value) {
    using Item = typename T::value_type;
    if constexpr (std::is_same_v<Item, std::uint8_t>) {
      return d.raw(out);
    } else {
      // A fixed group: its whole reservation at once, given back item by item.
      const std::uint64_t item = d.schedule().item(declared_item, sizeof(Item));
      if (auto c = d.charge_items(out.size(), item); !c) return c;
      for (auto& element : out) {
        d.release(item);
        if (auto r = read(d, element); !r) return r;
      }
      return {};
    }
  } else if constexpr (detail::IsOptional<T>::value) {
    // Not Decoder::option: the type name ("Option<u16>") is built only for a bad tag.
    auto tag = d.u8();
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (*tag > 1) return std::unexpected(DecodeError::unexpected_variant(type_name_of<T>(), 0, 1, *tag));
    if (*tag == 0) {
      out.reset();
      return {};
    }
    return read(d, out.emplace(), declared_item);
  } else if constexpr (detail::IsVector<T>::value) {
    if constexpr (kFixedWidthNumber<typename T::value_type>) {
      if (takes_natural_width<typename T::value_type>(d.form())) return d.natural_list(out, declared_item);
    }
    return d.list(out, declared_item, [](Decoder& dec, auto& item) { return read(dec, item); });
  } else if constexpr (detail::IsMap<T>::value) {
    const std::uint64_t item = d.schedule().item(declared_item, sizeof(typename T::value_type));
    auto n = d.container(item);
    if (!n) return std::unexpected(std::move(n.error()));
    out.clear();
    if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(d.reservable(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
      d.release(item);
      typename T::key_type key{};
      typename T::mapped_type value{};
      if (auto r = read(d, key); !r) return r;
      if (auto r = read(d, value); !r) return r;
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return {};
  } else if constexpr (detail::IsTuple<T>::value) {
    DecodeResult<void> result{};
    std::apply([&](auto&... member) { (void)((result = read(d, member), result.has_value()) && ...); }, out);
    return result;
  } else if constexpr (DescribedEnum<T>) {
    constexpr auto description = codec_enum(T{});
    auto index = d.variant_index(description.type_name, static_cast<std::uint32_t>(description.names.size()));
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<T>(*index);
    return {};
  } else if constexpr (TaggedUnion<T>) {
    auto& base = detail::variant_base(out);
    using Base = std::remove_reference_t<decltype(base)>;
    constexpr std::size_t kCount = std::variant_size_v<Base>;
    auto index = d.variant_index(T::kTypeName, static_cast<std::uint32_t>(kCount));
    if (!index) return std::unexpected(std::move(index.error()));
    return detail::read_alternative(d, base, *index, std::make_index_sequence<kCount>{});
  } else if constexpr (Record<T>) {
    DecodeVisitor visitor{d};
    T::fields(visitor, out);
    return visitor.result;
  } else {
    static_assert(detail::kAlwaysFalse<T>, "type has no wire form");
  }
}

template <typename T>
[[nodiscard]] DecodeResult<T> decode_value(Decoder& d) {
  T value{};
  if (auto r = read(d, value); !r) return std::unexpected(std::move(r.error()));
  return value;
}

// Decodes one whole message: a fresh budget, and bytes left after the value fail with
// `trailing_text` (e.g. "client message contains trailing bytes").
template <typename T>
[[nodiscard]] DecodeResult<T> decode_message(std::span<const std::uint8_t> input, ChargeSchedule schedule,
                                             std::string_view trailing_text, IntForm form = IntForm::Varint) {
  Decoder d(input, schedule, form);
  auto value = decode_value<T>(d);
  if (!value) return value;
  if (d.remaining() != 0) return std::unexpected(DecodeError::other(std::string(trailing_text)));
  return value;
}

// Debug text ---------------------------------------------------------------------------------------
//
// Records, described enums and tagged unions render through the one diagnostic writer
// (libs/runtime/debug_text.h), which gives every field its own form: a record as
// `Name { field: value }` (`Name` alone when it has no fields), or as `Name(value, ...)` when it
// declares `static constexpr bool kDebugTuple = true` (a payload without field names, such as
// `Dword(0)`); an enum as its described name; a tagged union as its alternative. A type with its
// own `debug_text(debug::DebugWriter&, const T&)` (found by argument-dependent lookup) keeps it.

namespace detail {

template <typename T>
concept DebugTupleRecord = requires {
  requires T::kDebugTuple;
};

struct DebugRecordVisitor {
  debug::RecordWriter& record;
  template <typename F>
  void operator()(std::string_view name, const F& field, Reserve = {}) {
    record.field(name, field);
  }
};

struct DebugTupleVisitor {
  debug::TupleWriter& tuple;
  template <typename F>
  void operator()(std::string_view, const F& field, Reserve = {}) {
    tuple.field(field);
  }
};

}  // namespace detail

// Type names in error texts ("Option<u16>", "Vec<String>", "MaskKind").
template <typename T>
std::string type_name_of() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, u128>)
    return "u128";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
  else if constexpr (std::is_same_v<T, std::string>)
    return "String";
  else if constexpr (detail::IsArray<T>::value)
    return fmt::format("[{}; {}]", type_name_of<typename T::value_type>(), std::tuple_size_v<T>);
  else if constexpr (detail::IsOptional<T>::value)
    return "Option<" + type_name_of<typename T::value_type>() + ">";
  else if constexpr (detail::IsVector<T>::value)
    return "Vec<" + type_name_of<typename T::value_type>() + ">";
  else if constexpr (detail::IsMap<T>::value)
    return "Map<" + type_name_of<typename T::key_type>() + ", " + type_name_of<typename T::mapped_type>() + ">";
  else if constexpr (detail::IsTuple<T>::value) {
    std::string s = "(";
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((s += (I == 0 ? "" : ", ") + type_name_of<std::tuple_element_t<I, T>>()), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<T>>{});
    return s + ")";
  } else if constexpr (DescribedEnum<T>)
    return std::string(codec_enum(T{}).type_name);
  else if constexpr (TaggedUnion<T> || Record<T>)
    return std::string(T::kTypeName);
  else
    static_assert(detail::kAlwaysFalse<T>, "type has no wire form");
}

}  // namespace vexa::codec

namespace vexa::debug {

template <typename T>
requires vexa::codec::Record<T>
struct DebugForm<T> {
  static void write(DebugWriter& w, const T& v) {
    if constexpr (codec::detail::DebugTupleRecord<T>) {
      auto tuple = w.tuple(T::kTypeName);
      codec::detail::DebugTupleVisitor visitor{tuple};
      T::fields(visitor, v);
      tuple.finish();
    } else {
      auto record = w.record(T::kTypeName);
      codec::detail::DebugRecordVisitor visitor{record};
      T::fields(visitor, v);
      record.finish();
    }
  }
};

template <typename T>
requires vexa::codec::TaggedUnion<T>
struct DebugForm<T> {
  static void write(DebugWriter& w, const T& v) {
    std::visit([&](const auto& alternative) { w.value(alternative); }, codec::detail::variant_base(v));
  }
};

template <typename T>
requires vexa::codec::DescribedEnum<T>
struct DebugForm<T> {
  static void write(DebugWriter& w, const T& v) {
    constexpr auto description = codec_enum(T{});
    const auto index = static_cast<std::size_t>(v);
    w.raw(index < description.names.size() ? description.names[index] : std::string_view("?"));
  }
};

template <>
struct DebugForm<vexa::codec::u128> {
  static void write(DebugWriter& w, vexa::codec::u128 v) { fmt::format_to(std::back_inserter(w.out()), "{}", v); }
};

}  // namespace vexa::debug

// The two record shapes that recur in message catalogues: no field, and one field. `TypeName` is
// the record's name in diagnostic text.
//   VEXA_EMPTY_RECORD(CreateSuccess, "CreateSuccess")
//   VEXA_ONE_FIELD_RECORD(Programs, "Programs", std::vector<std::string>, names)
#define VEXA_EMPTY_RECORD(Name, TypeName)                       \
  struct Name {                                                 \
    static constexpr std::string_view kTypeName = TypeName;     \
    template <typename V, typename Self>                        \
    static void fields(V&, Self&) {}                            \
    friend bool operator==(const Name&, const Name&) = default; \
  };
#define VEXA_ONE_FIELD_RECORD(Name, TypeName, Type, field)      \
  struct Name {                                                 \
    static constexpr std::string_view kTypeName = TypeName;     \
    Type field{};                                               \
    template <typename V, typename Self>                        \
    static void fields(V& v, Self& r) {                         \
      v(#field, r.field);                                       \
    }                                                           \
    friend bool operator==(const Name&, const Name&) = default; \
  };
