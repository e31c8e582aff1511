#pragma once
// COM initialisation (CoInitializeEx) for the calling thread. On this machine it always
// succeeds unless a fault is injected; the error carries the HRESULT (e.g. 0x80010106,
// RPC_E_CHANGED_MODE), printed as hresult_debug_text. Thread-safe.

#include "libs/platform/win_error.h"

namespace vexa::platform {

enum class ComApartment : std::uint8_t { ApartmentThreaded, MultiThreaded };

class Com {
 public:
  virtual ~Com() = default;
  [[nodiscard]] virtual WinResult<void> initialize(ComApartment apartment) = 0;
  // CoUninitialize: balances one successful `initialize` of the calling thread.
  virtual void uninitialize() = 0;
};

}  // namespace vexa::platform
