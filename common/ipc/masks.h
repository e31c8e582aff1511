#pragma once
// CPU mask vocabulary of the service pipe, shared by the game-mask requests of ClientMessage and
// the mask results and snapshots the service sends back.

#include <cstdint>

#include "libs/codec/record.h"
#include "libs/system/desired_mask.h"

namespace vexa::ipc {

// One mask vocabulary for the pipe, the inventory records and the service's ledgers.
using MaskKind = system::MaskKind;

// A logical-processor mask with the kind of mask to apply. Bit n is logical processor n, numbered
// globally across processor groups, hence 128 bits.
struct RequestedMask {
  static constexpr std::string_view kTypeName = "RequestedMask";
  MaskKind kind = MaskKind::CpuSet;
  codec::u128 mask = 0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("kind", r.kind);
    v("mask", r.mask);
  }
  friend bool operator==(const RequestedMask&, const RequestedMask&) = default;
};

}  // namespace vexa::ipc
