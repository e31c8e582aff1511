#pragma once
// The optimizer run's settings as the front-end sends them (`config` of `optimizer_action`), and
// the size limits a run's three collections must keep before the settings go to the service.
// Keys are snake_case; `debloat` holds app package identity names, `scheduler` [task path, keep
// enabled] pairs, `services` service name -> false (the optimised start type), true (Windows'
// default) or null (leave alone).

#include <expected>
#include <optional>
#include <string>

#include "common/ipc/optimizer_request.h"
#include "libs/json/value.h"

namespace vexa::app::optimizer {

inline constexpr std::size_t kMaxConfigEntries = 512;
inline constexpr std::size_t kMaxConfigEntryBytes = 256;

// The reader's message on a refusal ("missing field `debloat`", "invalid type: ...").
[[nodiscard]] std::expected<ipc::OptimizerConfig, std::string> read_optimizer_config(const json::Value& v);

// The first violation: "optimizer debloat has 513 entries, over 512" or
// "optimizer services entry is 257 bytes, over 256".
[[nodiscard]] std::optional<std::string> validate_optimizer_config_size(const ipc::OptimizerConfig& config);

}  // namespace vexa::app::optimizer
