#pragma once
// The front-end forms of the process filter and of detected games.
//
// `ProcessFilter` (the `filter` argument of `create_recording`, the `process_filter` of a recording):
// externally tagged, {"Pid": u32} or {"Name": text}. Refusals: a bare "Pid" / "Name" (a unit
// variant where a newtype variant is expected), another name (unknown variant listing `Pid`,
// `Name`), an object with no or several keys ("map with a single key"), another JSON type
// ("string or map"), a pid outside u32, a name that is not a string.
//
// `GameDetails` (the registry's `GameEntry`): {"title": text, "creation_time": text or null}. A
// games map (process key -> GameDetails; `games_update`, `get_active_games`,
// `get_available_games`) is one object, members in the map's iteration order.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "common/ipc/game_reports.h"
#include "common/ipc/recording.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

inline constexpr std::array<std::string_view, 2> kProcessFilterNames = {"Pid", "Name"};

[[nodiscard]] std::expected<ipc::ProcessFilter, json::JsonError> read_process_filter(const json::Value& v);
void write_process_filter(json::Writer& w, const ipc::ProcessFilter& filter);

[[nodiscard]] std::expected<ipc::GameEntry, json::JsonError> read_game_details(const json::Value& v);
void write_game_details(json::Writer& w, const ipc::GameEntry& game);
void write_games_map(json::Writer& w, const ipc::GamesMap& games);

}  // namespace vexa::app::contract
