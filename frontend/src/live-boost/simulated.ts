// The live boost commands of the simulated back-end (outside the shell). Windows Game Mode is on
// until turned off (its state under `storagePrefix` + "gameMode"); turning it off answers at once
// and finishes 300 ms later with `disable_game_mode_finished`, or, with the query switch
// "mock_game_mode_disable=fail", with `optimizer_failed` for "disable_game_mode". Three installed
// games, none running; the boot time is an hour before the page loaded. The query switch
// "mock_live_boost=boosting" runs two of them (one boosted, one without a profile) with both
// background actors at work; "mock_live_boost=releasing" closes them again 800 ms after the
// page asked, and the actors finish their release 20 s later. "mock_refresh_apps=fail" fails
// the catalogue rescan.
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
    optimizer_action: (args, backend, next) => {
      if (args.action !== "disable_game_mode") return next();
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
    get_active_games: () => (scenario() && !closed ? runningGames : {}),
    get_active_game_icon: () => null,
    get_core_director_state: () => ({ games: scenario() && !closed ? boostStates : [] }),
    get_service_control_state: () => (scenario() ? { active: true, stopped: ["WSearch", "Spooler"], restored: false, restoredFailed: 0 } : idleServices),
    get_background_isolation_state: (_args, backend) => {
      if (scenario() === "releasing") closeLater(backend);
      return scenario() ? isolating : idleIsolation;
    },
    get_recommended_profiles_batch: (args) => {
      const games = Array.isArray(args.games) ? (args.games as string[]) : [];
      return { profiles: Object.fromEntries(games.filter((g) => g === "blackdesert64").map((g) => [g, { masks: [recommendedMask] }])) };
    },
    refresh_installed_apps_cache: () => {
      if (query("mock_refresh_apps") === "fail") throw new Error("the installed-apps catalogue could not be rescanned");
      return null;
    },
  });
}

const scenario = () => query("mock_live_boost");
const runningGames = {
  "BlackDesert64.exe": { title: "Black Desert", creation_time: new Date(Date.now() - 600_000).toISOString() },
  "cs2.exe": { title: "Counter-Strike 2", creation_time: new Date(Date.now() - 60_000).toISOString() },
};
const recommendedMask = { label: "Performance cores", maskKind: "cpu_set", mask: "ff", isDefault: true, description: "", threadCount: 8 };
const boostStates = [
  {
    gameId: "BlackDesert64.exe",
    gameName: "Black Desert",
    isBoosted: true,
    appliedProfileId: "vexa-recommended",
    profileSource: "vexa_recommended",
    maskKind: "cpu_set",
    mask: "ff",
    childProcesses: [{ name: "BlackDesertPatcher.exe", pid: 4412 }],
  },
  { gameId: "cs2.exe", gameName: "Counter-Strike 2", isBoosted: false, appliedProfileId: null, profileSource: null, maskKind: null, mask: null, childProcesses: [] },
];
const idleServices = { active: false, stopped: [], restored: false, restoredFailed: 0 };
const idleIsolation = { active: false, isolated: [], cpuSetMasks: [], serviceCpuSetMasks: [], cleared: false, clearedFailed: 0, unresolvedCount: 0, preset: "standard", layoutConstraint: null };
const isolating = { ...idleIsolation, active: true, isolated: ["chrome.exe", "chrome.exe", "Discord.exe"], cpuSetMasks: ["ff00"], serviceCpuSetMasks: ["ff00"] };

let closing = false;
let closed = false;
function closeLater(backend: { emit(event: string, payload: unknown, target: string | null): void }): void {
  if (closing) return;
  closing = true;
  setTimeout(() => {
    closed = true;
    backend.emit("games_update", {}, null);
    backend.emit("core_director_update", { games: [] }, null);
    backend.emit("service_control_update", { active: false, stopped: ["WSearch", "Spooler"], restored: false, restoredFailed: 0 }, null);
    backend.emit("background_isolation_update", { ...isolating, active: false }, null);
  }, 800);
  setTimeout(() => {
    backend.emit("service_control_update", { ...idleServices, restored: true }, null);
    backend.emit("background_isolation_update", { ...idleIsolation, cleared: true }, null);
  }, 20_800);
}
