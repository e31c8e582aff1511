#pragma once
// Two small records the front-end gets both as a command result and as an event payload, always
// in the same compact form: the optimizer's action-runs snapshot {"version","active","settled"}
// and the picture-in-picture click-through status {"enabled","display"}. Every member is always
// present; a missing run or label is null.

#include <cstdint>
#include <optional>
#include <string>

#include "libs/json/value.h"

namespace vexa::app::contract {

struct ActionRunsSnapshot {
  std::uint64_t version = 0;  // of the optimizer's action-run bookkeeping
  // The runs in their own JSON form (the optimizer's action-run record); none while no run exists.
  std::optional<json::Value> active;
  std::optional<json::Value> settled;
};

struct ClickThroughStatus {
  bool enabled = false;
  std::optional<std::string> display;  // null while click-through is off
};

[[nodiscard]] std::string serialize_action_runs_snapshot(const ActionRunsSnapshot& snapshot);
[[nodiscard]] std::string serialize_click_through_status(const ClickThroughStatus& status);

}  // namespace vexa::app::contract
