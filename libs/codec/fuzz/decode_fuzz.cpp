// Budgeted generic decode under every charge schedule and both forms.
//
// Input: one selector byte (schedule and form), then the encoded message. The message type covers
// every field kind of the record scheme: texts, byte strings, fixed arrays, options, lists and maps
// with declared reservations, tuples, enums, u128 and signed integers, floats, nested records and a
// tagged union. A decode must never crash, hang or allocate beyond the budget; a value that decodes
// must encode, by the size pass and the write pass alike, to bytes that decode to the same value.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::codec::fuzz {

enum class Mode : std::uint8_t { Exclude, Include, Both };
constexpr auto codec_enum(Mode) { return EnumDescription<3>{"Mode", {"exclude", "include", "both"}}; }

struct Empty {
  static constexpr std::string_view kTypeName = "Empty";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Empty&, const Empty&) = default;
};

struct Entry {
  static constexpr std::string_view kTypeName = "Entry";
  std::string name;
  std::optional<std::string> path;
  bool active = false;
  std::uint32_t id = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("path", r.path);
    v("active", r.active);
    v("id", r.id);
  }
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Inventory {
  static constexpr std::string_view kTypeName = "Inventory";
  std::vector<Entry> entries;
  std::map<std::string, std::pair<std::string, std::string>> drivers;
  std::vector<std::uint32_t> anchors;
  std::optional<float> load;
  double total = 0;
  std::int64_t stamp = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("entries", r.entries, Reserve{64});
    v("drivers", r.drivers, Reserve{72});
    v("anchors", r.anchors, Reserve{4});
    v("load", r.load);
    v("total", r.total);
    v("stamp", r.stamp);
  }
  // NaN payloads compare unequal; compare floats by their bits.
  friend bool operator==(const Inventory& a, const Inventory& b) {
    auto bits = [](const std::optional<float>& f) {
      return f ? std::optional(std::bit_cast<std::uint32_t>(*f)) : std::nullopt;
    };
    return a.entries == b.entries && a.drivers == b.drivers && a.anchors == b.anchors && bits(a.load) == bits(b.load) &&
           std::bit_cast<std::uint64_t>(a.total) == std::bit_cast<std::uint64_t>(b.total) && a.stamp == b.stamp;
  }
};

struct Mask {
  static constexpr std::string_view kTypeName = "Mask";
  Mode mode = Mode::Exclude;
  u128 mask = 0;
  std::array<std::uint8_t, 32> key{};
  std::optional<std::array<std::uint8_t, 32>> preshared_key;
  std::vector<std::uint8_t> blob;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("mode", r.mode);
    v("mask", r.mask);
    v("key", r.key);
    v("preshared_key", r.preshared_key);
    v("blob", r.blob);
  }
  friend bool operator==(const Mask&, const Mask&) = default;
};

struct Samples {
  static constexpr std::string_view kTypeName = "Samples";
  std::vector<std::array<std::optional<std::uint16_t>, 10>> samples;
  std::vector<std::tuple<std::uint64_t, std::uint64_t>> ranges;
  std::int32_t delta = 0;
  std::int16_t small = 0;
  std::uint16_t port = 0;
  std::uint8_t flags = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("samples", r.samples, Reserve{80});
    v("ranges", r.ranges, Reserve{16});
    v("delta", r.delta);
    v("small", r.small);
    v("port", r.port);
    v("flags", r.flags);
  }
  friend bool operator==(const Samples&, const Samples&) = default;
};

struct FuzzMessage : std::variant<Empty, Inventory, Mask, Samples> {
  using variant::variant;
  static constexpr std::string_view kTypeName = "FuzzMessage";
};

// The message, and a list of them, so that nesting and counts of records are both exercised.
struct FuzzFrame {
  static constexpr std::string_view kTypeName = "FuzzFrame";
  FuzzMessage first;
  std::vector<FuzzMessage> rest;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("first", r.first);
    v("rest", r.rest, Reserve{32});
  }
  friend bool operator==(const FuzzFrame& a, const FuzzFrame& b) {
    return static_cast<const FuzzMessage::variant&>(a.first) == static_cast<const FuzzMessage::variant&>(b.first) &&
           a.rest.size() == b.rest.size() &&
           std::equal(a.rest.begin(), a.rest.end(), b.rest.begin(), [](const auto& x, const auto& y) {
             return static_cast<const FuzzMessage::variant&>(x) == static_cast<const FuzzMessage::variant&>(y);
           });
  }
};

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace vexa::codec::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::codec;
  using vexa::codec::fuzz::FuzzFrame;
  if (size == 0) return 0;
  static constexpr ChargeSchedule kSchedules[] = {ChargeSchedule::service(), ChargeSchedule::desktop(),
                                                  ChargeSchedule::recording_file(), ChargeSchedule::handshake()};
  const ChargeSchedule schedule = kSchedules[data[0] % 4];
  const IntForm form = (data[0] & 0x80) != 0 ? IntForm::Fixed : IntForm::Varint;
  const std::span<const std::uint8_t> message(data + 1, size - 1);

  Decoder d(message, schedule, form);
  auto value = decode_value<FuzzFrame>(d);
  vexa::codec::fuzz::require(d.consumed() <= message.size());
  vexa::codec::fuzz::require(d.charged() <= schedule.limit);
  if (!value) {
    (void)value.error().text();
    (void)value.error().debug_text();
    return 0;
  }
  (void)vexa::debug::debug_string(*value);
  const std::vector<std::uint8_t> again = encode_to_vec(*value, form);
  vexa::codec::fuzz::require(again.size() == encoded_size(*value, form));
  // The encoder writes the shortest form; the input may have used longer varints.
  vexa::codec::fuzz::require(again.size() <= d.consumed());
  auto back = decode_message<FuzzFrame>(again, ChargeSchedule{UINT64_MAX, schedule.item_charge}, "trailing", form);
  vexa::codec::fuzz::require(back.has_value() && *back == *value);
  return 0;
}
