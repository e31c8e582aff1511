#pragma once
// `SamplerHistory<T>`: the producer's short history of one sensor value (f64, or optional f64 where
// a sample may be missing). At most 64 samples, newest first: a new sample goes to the front and,
// when 64 are held, the oldest (at the back) is dropped first.
//
// A history belongs to the record in memory only. It is never written to or read from the binary
// form (its size is 0, and a decoded record has it empty), but it takes part in equality and in the
// debug form, where it renders as `SamplerHistory([Some(41.0), None, Some(42.5)])`.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "libs/codec/record.h"

namespace vexa::system {

template <typename T>
class SamplerHistory {
 public:
  using Sample = T;
  static constexpr std::size_t kCapacity = 64;

  SamplerHistory() = default;
  SamplerHistory(std::initializer_list<T> newest_first) : samples_(newest_first) {
    while (samples_.size() > kCapacity) samples_.pop_back();
  }

  void push(T sample) {
    if (samples_.size() == kCapacity) samples_.pop_back();
    samples_.push_front(std::move(sample));
  }
  void clear() { samples_.clear(); }

  // Newest first.
  [[nodiscard]] const std::deque<T>& samples() const { return samples_; }
  [[nodiscard]] std::size_t size() const { return samples_.size(); }
  [[nodiscard]] bool empty() const { return samples_.empty(); }

  friend bool operator==(const SamplerHistory&, const SamplerHistory&) = default;

 private:
  std::deque<T> samples_;
};

template <typename Enc, typename T>
void write(Enc&, const SamplerHistory<T>&) {}

template <typename T>
codec::DecodeResult<void> read(codec::Decoder&, SamplerHistory<T>& out, std::uint64_t = 0) {
  out.clear();
  return {};
}

template <typename T>
void debug_text(debug::DebugWriter& w, const SamplerHistory<T>& v) {
  w.tuple("SamplerHistory").field(v.samples()).finish();
}

}  // namespace vexa::system
