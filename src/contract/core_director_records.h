#pragma once
// The core director's per-game boost status as the front-end sees it: the event
// `core_director_update` and the command `get_core_director_state` both carry
// {"games": [GameBoostStatus...]}. Every key always written, in this order, absent values
// null: gameId, gameName, isBoosted, appliedProfileId, profileSource, maskKind, mask, warning,
// warningMessageId, warningInterpolationValues, warningSeverity, warningKind, childProcesses.
// `mask` is the 128-bit mask in lowercase hexadecimal; `warningInterpolationValues` keeps the
// order of its entries; child processes are {"name", "pid"}.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/codec/encoder.h"
#include "libs/json/writer.h"
#include "src/contract/cpu_profiles.h"

namespace vexa::app::contract {

enum class BoostProfileSource : std::uint8_t { VexaRecommended, UserOverride };
inline constexpr std::array<std::string_view, 2> kBoostProfileSourceNames = {"vexa_recommended", "user_override"};
enum class BoostWarningSeverity : std::uint8_t { Info, Warning };
inline constexpr std::array<std::string_view, 2> kBoostWarningSeverityNames = {"info", "warning"};
enum class BoostWarningKind : std::uint8_t { PartialFailure, ConflictResolved };
inline constexpr std::array<std::string_view, 2> kBoostWarningKindNames = {"partial_failure", "conflict_resolved"};

struct BoostedChildProcess {
  std::string name;
  std::uint32_t pid = 0;
  friend bool operator==(const BoostedChildProcess&, const BoostedChildProcess&) = default;
};

struct GameBoostStatus {
  std::string game_id;
  std::string game_name;
  bool is_boosted = false;
  std::optional<std::string> applied_profile_id;
  std::optional<BoostProfileSource> profile_source;
  std::optional<MaskKind> mask_kind;
  std::optional<codec::u128> mask;
  std::optional<std::string> warning;
  std::optional<std::string> warning_message_id;
  // placeholder name -> text, in this order
  std::optional<std::vector<std::pair<std::string, std::string>>> warning_interpolation_values;
  std::optional<BoostWarningSeverity> warning_severity;
  std::optional<BoostWarningKind> warning_kind;
  std::vector<BoostedChildProcess> child_processes;
  friend bool operator==(const GameBoostStatus&, const GameBoostStatus&) = default;
};

void write_game_boost_status(json::Writer& w, const GameBoostStatus& status);
// [GameBoostStatus...] (`get_core_director_state`).
void write_game_boost_statuses(json::Writer& w, const std::vector<GameBoostStatus>& games);
// {"games": [...]} (`core_director_update`).
void write_core_director_update(json::Writer& w, const std::vector<GameBoostStatus>& games);

}  // namespace vexa::app::contract
