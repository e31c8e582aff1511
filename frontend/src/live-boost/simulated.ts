// The live boost commands of the simulated back-end (outside the shell). Windows Game Mode is on
// until turned off (its state under `storagePrefix` + "gameMode"); turning it off answers at once
// and finishes 300 ms later with `disable_game_mode_finished`, or, with the query switch
// "mock_game_mode_disable=fail", with `optimizer_failed` for "disable_game_mode". Three installed
// games, none running; the boot time is an hour before the page loaded.
import { registerSimulatedCommands, storagePrefix } from "../shell/simulated/backend";

const gameModeKey = `${storagePrefix}gameMode`;
const finishMs = 300;
const bootTime = new Date(Date.now() - 3600_000).toISOString();

export const simulatedInstalledGames = [
  { name: "Black Desert", full_path: "C:\\Games\\BlackDesert64.exe", category: "game", icon: null },
  { name: "Counter-Strike 2", full_path: "C:\\Games\\cs2.exe", category: "game", icon: null },
  { name: "Space Sim (Beta)", full_path: "D:\\SteamLibrary\\SpaceSim.exe", category: "game", icon: null },
];

const query = (name: string) => (typeof location === "undefined" ? null : new URLSearchParams(location.search).get(name));

export function registerLiveBoostCommands(): void {
  registerSimulatedCommands({
    check_game_mode_enabled: () => localStorage.getItem(gameModeKey) !== "off",
    optimizer_action: (args, backend) => {
      if (args.action !== "disable_game_mode") throw new Error("unknown action.");
      setTimeout(() => {
        if (query("mock_game_mode_disable") === "fail") {
          backend.emit(
            "optimizer_failed",
            { operation: "disable_game_mode", message_id: "ERROR_REGISTRY_ACCESS", severity: "Critical", technical_details: "simulated failure" },
            null,
          );
          return;
        }
        localStorage.setItem(gameModeKey, "off");
        backend.emit("disable_game_mode_finished", null, null);
      }, finishMs);
      return null;
    },
    get_system_boot_time: () => bootTime,
    get_installed_games: () => simulatedInstalledGames,
    get_active_games: () => ({}),
  });
}
