/*
 * Builds the diagnostic text of three report types by hand, each through a free debug_text
 * overload that writes into the caller's DebugWriter. The overload for a completed run opens a
 * nested tuple, the one for stages looks up a table, and the one for verifier results branches on
 * the held alternative.
 */
#include "common/ipc/optimizer_events.h"

#include <array>
#include <type_traits>
#include <variant>

#include "libs/runtime/debug_text.h"

namespace vexa::ipc::run_outcome {

void debug_text(debug::DebugWriter& w, const Completed& c) {
  w.record("Completed")
      .field("runtime_results", c.runtime_results)
      .field("observations", debug::rendered([&](debug::DebugWriter& inner) {
               // VerificationObservations is an alias of a plain std::vector and so carries no
               // name of its own; the callback writes that name around the list.
               inner.tuple("VerificationObservations").field(c.observations).finish();
             }))
      .finish();
}

}  // namespace vexa::ipc::run_outcome

namespace vexa::ipc {

void debug_text(debug::DebugWriter& w, ActionStage stage) {
  // Order must follow ActionStage: SystemFileRescan is index 6 and picks the seventh name.
  constexpr std::array<std::string_view, 10> kNames = {
      "SystemFileScan",          "ComponentStoreAnalysis", "ComponentStoreCleanup", "ComponentStoreHealthCheck",
      "ComponentStoreScan",      "ComponentStoreRepair",   "SystemFileRescan",      "CleanupHandlers",
      "RedistributableDownload", "RedistributableInstall"};
  const auto index = static_cast<std::size_t>(stage);
  // A value outside the enum's range prints Unknown instead of reading past the array.
  w.raw(index < kNames.size() ? kNames[index] : "Unknown");
}

void debug_text(debug::DebugWriter& w, const FileVerifierResult& result) {
  namespace fv = file_verifier;
  std::visit(
      [&w](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, fv::Verified>) {
          w.raw("Verified");
        } else if constexpr (std::is_same_v<R, fv::Repaired>) {
          w.raw("Repaired");
        } else if constexpr (std::is_same_v<R, fv::RestartRequired>) {
          w.raw("RestartRequired");
        } else if constexpr (std::is_same_v<R, fv::FilesNotRepaired>) {
          w.raw("FilesNotRepaired");
        } else if constexpr (std::is_same_v<R, fv::RepairSourceUnavailable>) {
          w.record("RepairSourceUnavailable").field("code", r.code).finish();
        } else if constexpr (std::is_same_v<R, fv::RepairFailed>) {
          w.record("RepairFailed").field("code", r.code).finish();
        } else if constexpr (std::is_same_v<R, fv::RepairTimedOut>) {
          w.raw("RepairTimedOut");
        } else {
          // Reached only by FilesUnconfirmed today; a further alternative needs its own branch
          // above, or it prints this name.
          w.raw("FilesUnconfirmed");
        }
      },
      static_cast<const FileVerifierResult::variant&>(result));
}

}  // namespace vexa::ipc
