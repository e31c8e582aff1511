#include "common/ipc/optimizer_events.h"

#include "libs/runtime/debug_text.h"

namespace vexa::ipc::run_outcome {

void debug_text(debug::DebugWriter& w, const Completed& c) {
  w.record("Completed")
      .field("runtime_results", c.runtime_results)
      .field("observations", debug::rendered([&](debug::DebugWriter& inner) {
               inner.tuple("VerificationObservations").field(c.observations).finish();
             }))
      .finish();
}

}  // namespace vexa::ipc::run_outcome
