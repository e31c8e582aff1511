// The live boost commands of the simulated back-end (outside the shell). Windows Game Mode is on
// until turned off (its state under `storagePrefix` + "gameMode"); turning it off answers at once
// and finishes 300 ms later with `disable_game_mode_finished`, or, with the query switch
// "mock_game_mode_disable=fail", with `optimizer_failed` for "disable_game_mode". Three installed
// games, none running; the boot time is an hour before the page loaded. The query switch
// "mock_live_boost=boosting" runs two of them (one boosted, one without a profile) with both
// background actors at work; "mock_live_boost=releasing" closes them again 800 ms after the
// page asked, and the actors finish their release 20 s later. "mock_refresh_apps=fail" fails
// the catalogue rescan. The CPU is an 8-core, 16-thread part with two L3 caches and its last
// thread parked; the process list changes a little with every snapshot. "mock_cpu=many" poses 128
// threads in 64 cores and "mock_processes=many" 600 processes. Black Desert has three recommended
// masks; "mock_recommended_masks=fail" fails them.
import { registerSimulatedCommands, storagePrefix } from "../shell/simulated/backend";

const gameModeKey = `${storagePrefix}gameMode`;
const finishMs = 300;
const bootTime = new Date(Date.now() - 3600_000).toISOString();

export const simulatedInstalledGames = [
  { name: "Black Desert", full_path: "C:\\Games\\BlackDesert64.exe", category: "game", icon: null },
  { name: "Counter-Strike 2", full_path: "C:\\Games\\cs2.exe", category: "game", icon: null },
  { name: "Space Sim (Beta)", full_path: "D:\\SteamLibrary\\SpaceSim.exe", category: "game", icon: null },
];

const query = (name: string) =>
  typeof location === "undefined" ? null : new URLSearchParams(location.search).get(name);

export function registerLiveBoostCommands(): void {
  registerSimulatedCommands({
    check_game_mode_enabled: () => localStorage.getItem(gameModeKey) !== "off",
    optimizer_action: (args, backend, next) => {
      if (args.action !== "disable_game_mode") return next();
      setTimeout(() => {
        if (query("mock_game_mode_disable") === "fail") {
          backend.emit(
            "optimizer_failed",
            {
              operation: "disable_game_mode",
              message_id: "ERROR_REGISTRY_ACCESS",
              severity: "Critical",
              technical_details: "simulated failure",
            },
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
    get_core_director_state: () => (scenario() && !closed ? boostStates : []),
    get_service_control_state: () =>
      scenario() ? { active: true, stopped: ["WSearch", "Spooler"], restored: false, restoredFailed: 0 } : idleServices,
    get_background_isolation_state: (_args, backend) => {
      if (scenario() === "releasing") closeLater(backend);
      return scenario() ? isolating : idleIsolation;
    },
    get_recommended_profiles_batch: (args) => {
      const games = Array.isArray(args.games) ? (args.games as string[]) : [];
      return {
        profiles: Object.fromEntries(
          games.filter((g) => g === "blackdesert64").map((g) => [g, { masks: [recommendedMask] }]),
        ),
      };
    },
    get_recommended_masks: (args) => {
      if (query("mock_recommended_masks") === "fail") throw new Error("the recommended profiles are not ready");
      return { masks: args.game === "blackdesert64" ? recommendedMasks : [] };
    },
    get_cpu_topologies: () => (query("mock_cpu") === "many" ? manyTopologies : cpuTopologies),
    get_background_control_preset_definitions: () => {
      if (query("mock_preset_definitions") === "fail") throw new Error("the preset definitions could not be read");
      return presetDefinitions;
    },
    get_cpu_thread_status: () => {
      if (query("mock_cpu") === "fail") throw new Error("CPU sets are unavailable");
      return query("mock_cpu") === "many"
        ? Array.from({ length: 128 }, (_, i) => ({
            logicalProcessor: i,
            core: i >> 1,
            lastLevelCache: i >> 4,
            efficiencyClass: 0,
            parked: i % 9 === 0,
          }))
        : Array.from({ length: 16 }, (_, i) => ({
            logicalProcessor: i,
            core: i >> 1,
            lastLevelCache: i < 8 ? 0 : 1,
            efficiencyClass: 0,
            parked: i === 15,
          }));
    },
    request_process_snapshot: () => (query("mock_processes") === "many" ? manyProcesses : processSnapshot()),
    refresh_installed_apps_cache: () => {
      if (query("mock_refresh_apps") === "fail") throw new Error("the installed-apps catalogue could not be rescanned");
      return null;
    },
  });
}

const scenario = () => query("mock_live_boost");

const presetDefinitions = {
  isolation: {
    standard: { processes: ["Steam.exe", "EpicGamesLauncher.exe"], services: ["WSearch"] },
    creator: { processes: ["Steam.exe", "Discord.exe", "obs64.exe"], services: ["WSearch", "SysMain"] },
    extreme: {
      processes: ["Steam.exe", "Discord.exe", "chrome.exe", "msedge.exe", "Spotify.exe"],
      services: ["WSearch", "SysMain", "DiagTrack", "Winmgmt"],
    },
  },
  serviceControl: {
    recommended: ["DiagTrack", "WSearch"],
    aggressive: ["DiagTrack", "WSearch", "SysMain", "Spooler"],
    maximum: ["DiagTrack", "WSearch", "SysMain", "Spooler", "Fax", "Audiosrv", "OneSyncSvc_4f1a2"],
    protected: ["Audiosrv", "Winmgmt", "RpcSs", "OneSyncSvc_*", "CDPUserSvc_*"],
  },
};
const runningGames = {
  "BlackDesert64.exe": { title: "Black Desert", creation_time: new Date(Date.now() - 600_000).toISOString() },
  "cs2.exe": { title: "Counter-Strike 2", creation_time: new Date(Date.now() - 60_000).toISOString() },
};
const recommendedMask = {
  label: "Performance cores",
  maskKind: "cpu_set",
  mask: "ff",
  isDefault: true,
  description: "",
  threadCount: 8,
};
const recommendedMasks = [
  recommendedMask,
  {
    label: "Six cores, one thread each",
    maskKind: "cpu_set",
    mask: "555",
    isDefault: false,
    description: "One logical processor on six cores of the first CCD.",
    threadCount: 6,
  },
  { label: null, maskKind: "affinity", mask: "ff00", isDefault: false, description: null, threadCount: 8 },
];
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
  {
    gameId: "cs2.exe",
    gameName: "Counter-Strike 2",
    isBoosted: false,
    appliedProfileId: null,
    profileSource: null,
    maskKind: null,
    mask: null,
    childProcesses: [],
  },
];
const idleServices = { active: false, stopped: [], restored: false, restoredFailed: 0 };
const idleIsolation = {
  active: false,
  isolated: [],
  cpuSetMasks: [],
  serviceCpuSetMasks: [],
  cleared: false,
  clearedFailed: 0,
  unresolvedCount: 0,
  preset: "standard",
  layoutConstraint: null,
};
const isolating = {
  ...idleIsolation,
  active: true,
  isolated: ["chrome.exe", "chrome.exe", "Discord.exe"],
  cpuSetMasks: ["ff00"],
  serviceCpuSetMasks: ["ff00"],
};

let closing = false;
let closed = false;
function closeLater(backend: { emit(event: string, payload: unknown, target: string | null): void }): void {
  if (closing) return;
  closing = true;
  setTimeout(() => {
    closed = true;
    backend.emit("games_update", {}, null);
    backend.emit("core_director_update", { games: [] }, null);
    backend.emit(
      "service_control_update",
      { active: false, stopped: ["WSearch", "Spooler"], restored: false, restoredFailed: 0 },
      null,
    );
    backend.emit("background_isolation_update", { ...isolating, active: false }, null);
  }, 800);
  setTimeout(() => {
    backend.emit("service_control_update", { ...idleServices, restored: true }, null);
    backend.emit("background_isolation_update", { ...idleIsolation, cleared: true }, null);
  }, 20_800);
}

const cpuTopologies = {
  topologies: [
    { name: "All", mask: "ffff", threadCount: 16 },
    { name: "All no SMT", mask: "5555", threadCount: 8 },
    { name: "Cache CCD 1", mask: "ff", threadCount: 8 },
    { name: "Cache CCD 2", mask: "ff00", threadCount: 8 },
  ],
  threadCount: 16,
};

const manyTopologies = {
  topologies: [
    { name: "All", mask: "f".repeat(32), threadCount: 128 },
    { name: "Cache CCD 1", mask: "f".repeat(16), threadCount: 64 },
    { name: "Cache CCD 2", mask: `${"f".repeat(16)}${"0".repeat(16)}`, threadCount: 64 },
  ],
  threadCount: 128,
};

const baseProcesses: [string, string | null, number, number | null][] = [
  ["System", null, 0.1, 0.4],
  ["explorer.exe", "C:\\Windows\\explorer.exe", 182, 1.2],
  ["VEXA.exe", "C:\\Program Files\\VEXA\\VEXA.exe", 240, 2.4],
  ["vexa_service.exe", "C:\\Program Files\\VEXA\\vexa_service.exe", 96, 0.8],
  ["chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 410, 3.1],
  ["chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 220, 1.4],
  ["chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 88, 0.2],
  ["Discord.exe", "C:\\Users\\Player\\AppData\\Local\\Discord\\app-1.0.9\\Discord.exe", 320, 1.9],
  ["svchost.exe", "C:\\Windows\\System32\\svchost.exe", 34, 0.3],
  ["svchost.exe", "C:\\Windows\\System32\\svchost.exe", 22, null],
  ["svchost.exe", "C:\\Windows\\System32\\svchost.exe", 18, 0.1],
  ["dwm.exe", "C:\\Windows\\System32\\dwm.exe", 140, 2.2],
  ["csrss.exe", null, 6, null],
  ["lsass.exe", "C:\\Windows\\System32\\lsass.exe", 24, 0.2],
  ["SearchHost.exe", "C:\\Windows\\SystemApps\\SearchHost.exe", 110, 0.0],
  ["RuntimeBroker.exe", "C:\\Windows\\System32\\RuntimeBroker.exe", 28, 0.1],
  ["Spotify.exe", "C:\\Users\\Player\\AppData\\Roaming\\Spotify\\Spotify.exe", 260, 1.1],
  ["steam.exe", "C:\\Program Files (x86)\\Steam\\steam.exe", 190, 0.6],
  ["steamwebhelper.exe", "C:\\Program Files (x86)\\Steam\\bin\\cef\\steamwebhelper.exe", 150, 0.4],
  ["audiodg.exe", "C:\\Windows\\System32\\audiodg.exe", 16, 0.3],
  ["ctfmon.exe", "C:\\Windows\\System32\\ctfmon.exe", 12, 0.0],
  ["OneDrive.exe", "C:\\Users\\Player\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe", 70, 0.2],
];

let snapshots = 0;
function processSnapshot() {
  snapshots++;
  const game =
    scenario() && !closed
      ? [["BlackDesert64.exe", "C:\\Games\\BlackDesert64.exe", 3900, 38 + (snapshots % 5)] as const]
      : [];
  const list = [["System Idle Process", null, 0.008, null] as const, ...baseProcesses, ...game];
  return list.map(([name, path, mb, cpu], i) => ({
    name,
    pid: name === "System Idle Process" ? 0 : name === "System" ? 4 : 1000 + i * 36,
    working_set_bytes: Math.round(mb * 1024 * 1024),
    executable_path: path,
    average_cpu_percent: cpu === null ? null : Math.round((cpu + ((snapshots + i) % 3) * 0.3) * 10) / 10,
  }));
}

const manyProcesses = Array.from({ length: 600 }, (_, i) => ({
  name: `app${i % 97}.exe`,
  pid: 1000 + i,
  working_set_bytes: ((i * 7919) % 100000) * 1024,
  executable_path: `C:\\Apps\\app${i}.exe`,
  average_cpu_percent: i % 5 === 0 ? null : ((i * 31) % 17) / 2,
}));
