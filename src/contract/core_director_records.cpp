/*
 * Streams the boost state of games as JSON, for one game, a bare list, or a list wrapped in an
 * object. Each wider form calls the narrower one, so the layout of a game is set in one place. The
 * key must already be written when a form is nested, as these functions write only values.
 */
#include "src/contract/core_director_records.h"

#include "src/contract/record_form.h"

namespace vexa::app::contract {
namespace {

// N is deduced from the table passed in; its names must follow the order of E, since the value is
// an unchecked index.
template <class E, std::size_t N>
void optional_name(json::Writer& w, std::string_view key, const std::optional<E>& v,
                   const std::array<std::string_view, N>& names) {
  w.key(key);
  if (v)
    w.string(names[static_cast<std::size_t>(*v)]);
  else
    w.null();
}

}  // namespace

void write_game_boost_status(json::Writer& w, const GameBoostStatus& s) {
  w.begin_object();
  w.key("gameId").string(s.game_id);
  w.key("gameName").string(s.game_name);
  w.key("isBoosted").boolean(s.is_boosted);
  write_optional_text(w, "appliedProfileId", s.applied_profile_id);
  optional_name(w, "profileSource", s.profile_source, kBoostProfileSourceNames);
  optional_name(w, "maskKind", s.mask_kind, kMaskKindNames);
  w.key("mask");
  // Sent as the text made by mask_hex_text, not as a number.
  if (s.mask)
    w.string(mask_hex_text(*s.mask));
  else
    w.null();
  write_optional_text(w, "warning", s.warning);
  write_optional_text(w, "warningMessageId", s.warning_message_id);
  w.key("warningInterpolationValues");
  // Absent and empty differ: no map gives null, while a map without entries gives {}.
  if (s.warning_interpolation_values) {
    w.begin_object();
    for (const auto& [name, text] : *s.warning_interpolation_values) w.key(name).string(text);
    w.end_object();
  } else {
    w.null();
  }
  optional_name(w, "warningSeverity", s.warning_severity, kBoostWarningSeverityNames);
  optional_name(w, "warningKind", s.warning_kind, kBoostWarningKindNames);
  w.key("childProcesses").begin_array();
  for (const auto& child : s.child_processes) {
    w.begin_object();
    w.key("name").string(child.name);
    w.key("pid").u64(child.pid);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_game_boost_statuses(json::Writer& w, const std::vector<GameBoostStatus>& games) {
  w.begin_array();
  for (const auto& game : games) write_game_boost_status(w, game);
  w.end_array();
}

// With no games the result is {"games":[]}.
void write_core_director_update(json::Writer& w, const std::vector<GameBoostStatus>& games) {
  w.begin_object();
  w.key("games");
  write_game_boost_statuses(w, games);
  w.end_object();
}

}  // namespace vexa::app::contract
