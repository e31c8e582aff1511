#pragma once
// `Deque<T>`: a double-ended queue with the wire form of a list (count, then the items from front
// to back) and the debug form of a list. Histories and the inventory's per-index record queues
// need the cheap front operations of a deque; the record codec knows vectors and maps only, so this
// type carries its own overloads of the codec's `write` / `read` / `append_debug`, which the record
// scheme finds by argument-dependent lookup.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "libs/codec/record.h"

namespace vexa::system {

template <typename T>
class Deque : public std::deque<T> {
 public:
  using std::deque<T>::deque;

  friend bool operator==(const Deque& a, const Deque& b) {
    return static_cast<const std::deque<T>&>(a) == static_cast<const std::deque<T>&>(b);
  }
};

template <typename Enc, typename T>
void write(Enc& e, const Deque<T>& v) {
  e.length(static_cast<std::uint64_t>(v.size()));
  for (const auto& item : v) {
    using codec::write;
    write(e, item);
  }
}

// As a list: the count, then count × one item's reservation charged before anything is read, each
// item's share given back just before the item is read.
template <typename T>
codec::DecodeResult<void> read(codec::Decoder& d, Deque<T>& out, std::uint64_t declared_item = 0) {
  const std::uint64_t item = d.schedule().item(declared_item, sizeof(T));
  auto n = d.container(item);
  if (!n) return std::unexpected(std::move(n.error()));
  out.clear();
  for (std::uint64_t i = 0; i < *n; ++i) {
    d.release(item);
    T value{};
    using codec::read;
    if (auto r = read(d, value); !r) return r;
    out.push_back(std::move(value));
  }
  return {};
}

// A queue renders as a list from its front to its back, wherever its storage wraps.
template <typename T>
void debug_text(debug::DebugWriter& w, const Deque<T>& v) {
  auto list = w.list();
  for (const auto& item : v) list.entry(item);
  list.finish();
}

}  // namespace vexa::system
