// The process filter of a recording (`create_recording`'s `filter`, a recording's
// `process_filter`) and the detected games (`game_details`, `games_update`, `get_active_games`,
// `get_available_games`: process key -> GameDetails).
import { isText, isU32, mapOf, orNull, recordGuard, recordMismatch, taggedMismatch, type Field } from "./guard";

export const processFilterVariants = ["Pid", "Name"] as const;
export type ProcessFilter = { Pid: number } | { Name: string };
export const processFilterMismatch = (v: unknown): string | null => taggedMismatch(v, { Pid: isU32, Name: isText });

export interface GameDetails {
  title: string;
  creation_time: string | null;
}
const gameDetailsFields: readonly Field[] = [
  ["title", isText],
  ["creation_time", orNull(isText)],
];
export const gameDetailsMismatch = (v: unknown): string | null => recordMismatch(v, gameDetailsFields);

export type GamesMap = Record<string, GameDetails>;
const isGamesMap = mapOf(recordGuard(gameDetailsFields));
export const gamesMapMismatch = (v: unknown): string | null => (isGamesMap(v) ? null : "not a map of GameDetails");
