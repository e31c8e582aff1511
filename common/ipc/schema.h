#pragma once
// Schema fingerprints of the service pipe's two message types, for the handshake envelope.
//
// A fingerprint is the SHA-256 (codec/schema_fingerprint.h) of a canonical description that is
// generated from the message definitions themselves: the same field lists (record.h) that drive
// encoding and decoding are walked once more to write every record's type name, field names and
// field wire types, every tagged union's alternatives in wire order (with its first wire index),
// and every enum's value names. Any change of a message's layout (a field added, removed, renamed,
// retyped or moved; a variant added or reordered; an enum value added) therefore changes the
// description and the fingerprint, and two programs built from different schemas refuse each other
// at the handshake. Both programs call these functions, so both compute the same values.
//
// Description grammar (one line, no blanks): a record is `Name{field:type,...}` the first time it
// appears and `Name` afterwards; a tagged union `Name@first<Alt|Alt|...>`; an enum
// `Name(value,value)`; containers `list<T>`, `map<K,V>`, `opt<T>`, `(A,B)`, `[T;N]`; primitives
// `bool u8 u16 u32 u64 u128 i16 i32 i64 f32 f64 str bytes raw[N]`. Types with a hand-written wire
// form (the system library's deque and sampler history) are described by their form.
//
// Thread-safe: the fingerprints are computed once, on first use.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "libs/codec/handshake.h"
#include "libs/codec/record.h"
#include "libs/system/deque.h"
#include "libs/system/sampler_history.h"

namespace vexa::ipc {

namespace schema_detail {

template <typename T>
struct IsSystemDeque : std::false_type {};
template <typename T>
struct IsSystemDeque<system::Deque<T>> : std::true_type {};
template <typename T>
struct IsSamplerHistory : std::false_type {};
template <typename T>
struct IsSamplerHistory<system::SamplerHistory<T>> : std::true_type {};

template <typename T>
concept HasFirstIndex = requires {
  T::kFirstIndex;
};

class Describer {
 public:
  template <typename T>
  void type() {
    if constexpr (std::is_same_v<T, bool>) {
      out_ += "bool";
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      out_ += "u8";
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
      out_ += "u16";
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      out_ += "u32";
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      out_ += "u64";
    } else if constexpr (std::is_same_v<T, codec::u128>) {
      out_ += "u128";
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
      out_ += "i16";
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      out_ += "i32";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      out_ += "i64";
    } else if constexpr (std::is_same_v<T, float>) {
      out_ += "f32";
    } else if constexpr (std::is_same_v<T, double>) {
      out_ += "f64";
    } else if constexpr (std::is_same_v<T, std::string>) {
      out_ += "str";
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      out_ += "bytes";
    } else if constexpr (codec::detail::IsArray<T>::value) {
      if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
        out_.append("raw[").append(std::to_string(std::tuple_size_v<T>)).append("]");
      } else {
        out_ += '[';
        type<typename T::value_type>();
        out_.append(";").append(std::to_string(std::tuple_size_v<T>)).append("]");
      }
    } else if constexpr (codec::detail::IsOptional<T>::value) {
      out_ += "opt<";
      type<typename T::value_type>();
      out_ += '>';
    } else if constexpr (codec::detail::IsVector<T>::value || IsSystemDeque<T>::value) {
      out_ += "list<";
      type<typename T::value_type>();
      out_ += '>';
    } else if constexpr (IsSamplerHistory<T>::value) {
      out_ += "none";
    } else if constexpr (codec::detail::IsMap<T>::value) {
      out_ += "map<";
      type<typename T::key_type>();
      out_ += ',';
      type<typename T::mapped_type>();
      out_ += '>';
    } else if constexpr (codec::detail::IsTuple<T>::value) {
      tuple(static_cast<T*>(nullptr));
    } else if constexpr (codec::DescribedEnum<T>) {
      constexpr auto description = codec_enum(T{});
      if (first_time(description.type_name)) {
        out_ += description.type_name;
        out_ += '(';
        for (std::size_t i = 0; i < description.names.size(); ++i) {
          if (i != 0) out_ += ',';
          out_ += description.names[i];
        }
        out_ += ')';
      } else {
        out_ += description.type_name;
      }
    } else if constexpr (codec::TaggedUnion<T>) {
      if (!first_time(T::kTypeName)) {
        out_ += T::kTypeName;
        return;
      }
      out_ += T::kTypeName;
      out_ += '@';
      if constexpr (HasFirstIndex<T>) {
        out_ += std::to_string(T::kFirstIndex);
      } else {
        out_ += '0';
      }
      out_ += '<';
      using Base = std::remove_cvref_t<decltype(codec::detail::variant_base(std::declval<T&>()))>;
      alternatives(static_cast<Base*>(nullptr));
      out_ += '>';
    } else if constexpr (codec::Record<T>) {
      if (!first_time(T::kTypeName)) {
        out_ += T::kTypeName;
        return;
      }
      out_ += T::kTypeName;
      out_ += '{';
      T sample{};
      FieldVisitor visitor{*this};
      T::fields(visitor, sample);
      out_ += '}';
    } else {
      static_assert(codec::detail::kAlwaysFalse<T>, "type has no wire form to describe");
    }
  }

  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  struct FieldVisitor {
    Describer& d;
    bool first = true;
    template <typename F>
    void operator()(std::string_view name, F&, codec::Reserve = {}) {
      if (!first) d.out_ += ',';
      first = false;
      d.out_ += name;
      d.out_ += ':';
      d.type<std::remove_cv_t<F>>();
    }
  };

  bool first_time(std::string_view name) { return defined_.emplace(name).second; }

  template <typename... A>
  void tuple(std::tuple<A...>*) {
    out_ += '(';
    bool first = true;
    ((out_ += first ? "" : ",", first = false, type<A>()), ...);
    out_ += ')';
  }
  template <typename A, typename B>
  void tuple(std::pair<A, B>*) {
    out_ += '(';
    type<A>();
    out_ += ',';
    type<B>();
    out_ += ')';
  }
  template <typename... A>
  void alternatives(std::variant<A...>*) {
    bool first = true;
    ((out_ += first ? "" : "|", first = false, type<A>()), ...);
  }

  std::string out_;
  std::set<std::string, std::less<>> defined_;
};

}  // namespace schema_detail

// The canonical description of `T` and every type reachable from it.
template <typename T>
[[nodiscard]] std::string describe_schema() {
  schema_detail::Describer describer;
  describer.type<T>();
  return describer.take();
}

[[nodiscard]] const std::string& client_message_schema_description();
[[nodiscard]] const std::string& server_message_schema_description();
// 64 lower-case hexadecimal characters each.
[[nodiscard]] const std::string& client_message_schema_fingerprint();
[[nodiscard]] const std::string& server_message_schema_fingerprint();

// This build's envelope on the service pipe. The desktop program is the primary side there, so the
// primary-to-secondary signature is the `ClientMessage` fingerprint and the secondary-to-primary
// signature the `ServerMessage` fingerprint.
[[nodiscard]] codec::HandshakeEnvelope service_pipe_handshake_envelope();

}  // namespace vexa::ipc
