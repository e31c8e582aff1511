#pragma once
// The test that keeps obsolete items out of the optimizer's stored list: tweaks that current
// Windows versions no longer have or that the optimizer no longer touches, the two retired
// Copilot registry values, and the HomeGroup services. The start-up clean-up filters the stored
// list with it, and the list's reader applies it to every item it reads.

#include <vector>

#include "common/ipc/verification_contract.h"

namespace vexa::app::frame_monitor {

// Retired tweak codes: bit (code - 1) of this mask (1, 2, 4, 6, 7, 9, 10, 11 and 15).
inline constexpr std::uint32_t kObsoleteTweakMask = 0x476B;

// True keeps the item. A Copilot tweak loses its checks of the two retired registry values in
// place, and is obsolete when no check is left. Names compare exactly.
[[nodiscard]] bool optimizer_tweak_is_current(ipc::VerificationExpectation& item);
// The list without the items that are not current; kept items keep their order.
[[nodiscard]] std::vector<ipc::VerificationExpectation> filter_obsolete_optimizer_tweaks(
    std::vector<ipc::VerificationExpectation> items);

}  // namespace vexa::app::frame_monitor
