/*
 * Converts process filters and game entries between JSON and the ipc types; a reader returns
 * either a value or the first error it meets. A filter is chosen by the single key of its object,
 * while a game entry is opened through open_record, as an object or an array. The games map writer
 * hands each entry to the single-game writer, so both produce the same shape.
 */
#include "src/contract/process_records.h"

#include <array>
#include <string_view>

#include "src/contract/record_form.h"
#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {
// Order counts as well as spelling: the array form goes by position, so the required title stands
// first, within the least length of 1 that read_game_details asks for.
constexpr std::array<std::string_view, 2> kGameFields = {"title", "creation_time"};
}  // namespace

std::expected<ipc::ProcessFilter, json::JsonError> read_process_filter(const json::Value& v) {
  // No string is accepted; this branch only picks the message. "Pid" is a known variant without
  // its payload, while "pid" is unknown, as the comparison is case-sensitive.
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (name == kProcessFilterNames[0] || name == kProcessFilterNames[1])
      return std::unexpected(json::JsonError{"invalid type: unit variant, expected newtype variant"});
    return std::unexpected(unknown_variant(name, kProcessFilterNames));
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "string or map"));
  // Has to come before the begin() calls below, since an empty object has no first member to read.
  if (v.size() != 1) return std::unexpected(json::JsonError{"invalid value: map, expected map with a single key"});
  const auto& name = v.begin().key();
  const json::Value& payload = v.begin().value();
  if (name == "Pid") {
    auto pid = json::read<std::uint32_t>(payload);
    if (!pid) return std::unexpected(pid.error());
    return ipc::ProcessFilter{ipc::filter::Pid{*pid}};
  }
  if (name == "Name") {
    auto text = json::read<std::string>(payload);
    if (!text) return std::unexpected(text.error());
    return ipc::ProcessFilter{ipc::filter::Name{std::move(*text)}};
  }
  return std::unexpected(unknown_variant(name, kProcessFilterNames));
}

void write_process_filter(json::Writer& w, const ipc::ProcessFilter& filter) {
  w.begin_object();
  // A filter that is not a Pid is taken to be a Name; std::get throws std::bad_variant_access if
  // it is neither.
  if (const auto* pid = std::get_if<ipc::filter::Pid>(&filter))
    w.key("Pid").u64(pid->pid);
  else
    w.key("Name").string(std::get<ipc::filter::Name>(filter).name);
  w.end_object();
}

std::expected<ipc::GameEntry, json::JsonError> read_game_details(const json::Value& v) {
  auto record = open_record(v, "GameDetails", kGameFields, 1);
  if (!record) return std::unexpected(record.error());
  ipc::GameEntry game;
  auto title = record->required<std::string>("title");
  if (!title) return std::unexpected(title.error());
  game.title = std::move(*title);
  auto created = record->optional<std::string>("creation_time");
  if (!created) return std::unexpected(created.error());
  game.creation_time = std::move(*created);
  return game;
}

void write_game_details(json::Writer& w, const ipc::GameEntry& game) {
  w.begin_object();
  w.key("title").string(game.title);
  write_optional_text(w, "creation_time", game.creation_time);
  w.end_object();
}

void write_games_map(json::Writer& w, const ipc::GamesMap& games) {
  w.begin_object();
  for (const auto& [key, game] : games) {
    w.key(key);
    write_game_details(w, game);
  }
  w.end_object();
}

}  // namespace vexa::app::contract
