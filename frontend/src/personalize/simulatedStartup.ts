// The startup commands of the simulated back-end: a gaming PC's usual sign-in programs for the
// user and for everyone. Query switches (mock_startup takes a comma list):
//   mock_startup=no_service     the service is not connected
//   mock_startup=not_admin      the user is no administrator: items for everyone cannot be switched
//   mock_startup=problems       two sources could not be read
//   mock_startup=empty          nothing starts at sign-in
//   mock_startup=many           150 programs start at sign-in
//   mock_startup_fail=ID:CODE   switching item ID fails with CODE (comma list)
import type { StartupItem, StartupItemsStatus } from "../contract/startup";
import { registerSimulatedCommands } from "../shell/simulated/backend";

const query = (name: string) =>
  typeof location === "undefined" ? null : new URLSearchParams(location.search).get(name);
const flag = (name: string) => (query("mock_startup") ?? "").split(",").includes(name);

const item = (
  id: string,
  name: string,
  publisher: string | null,
  target: string,
  more: Partial<StartupItem> = {},
): StartupItem => ({
  id,
  name,
  publisher,
  icon: null,
  command: `"${target}" --background`,
  location: "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
  target,
  scope: "currentUser",
  kind: "registry",
  enabled: true,
  targetExists: true,
  policyLocked: false,
  ...more,
});

const machineRun = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

export function sampleStartupItems(): StartupItem[] {
  return [
    item("user-run:Discord", "Discord", "Discord Inc.", "C:\\Users\\Player\\AppData\\Local\\Discord\\Update.exe"),
    item("user-run:Steam", "Steam", "Valve Corporation", "C:\\Program Files (x86)\\Steam\\steam.exe", {
      enabled: false,
    }),
    item("user-run:Spotify", "Spotify", "Spotify AB", "C:\\Users\\Player\\AppData\\Roaming\\Spotify\\Spotify.exe"),
    item("user-folder:OldTool.lnk", "OldTool", null, "C:\\Tools\\OldTool.exe", {
      kind: "startupFolder",
      location: "C:\\Users\\Player\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
      targetExists: false,
      command: null,
    }),
    item("packaged:Microsoft.XboxApp", "Xbox", "Microsoft Corporation", "Microsoft.GamingApp_8wekyb3d8bbwe!Xbox", {
      kind: "packaged",
      location: "Microsoft.GamingApp_8wekyb3d8bbwe",
      command: null,
      policyLocked: true,
    }),
    item(
      "machine-run:RtkAudUService",
      "Realtek HD Audio Universal Service",
      "Realtek Semiconductor",
      "C:\\Windows\\System32\\RtkAudUService64.exe",
      {
        scope: "allUsers",
        location: machineRun,
      },
    ),
    item(
      "machine-run:SecurityHealth",
      "Windows Security notification icon",
      "Microsoft Corporation",
      "C:\\Windows\\System32\\SecurityHealthSystray.exe",
      {
        scope: "allUsers",
        location: machineRun,
      },
    ),
    item(
      "machine-run:NvBackend",
      "NVIDIA Backend",
      "NVIDIA Corporation",
      "C:\\Program Files (x86)\\NVIDIA Corporation\\Update Core\\NvBackend.exe",
      {
        scope: "allUsers",
        location: machineRun,
        enabled: false,
      },
    ),
  ];
}

export function registerStartupCommands(): void {
  let items = flag("empty")
    ? []
    : flag("many")
      ? Array.from({ length: 150 }, (_, n) =>
          item(`user-run:App${n}`, `App ${n}`, n % 3 ? `Maker ${n % 7}` : null, `C:\\Apps\\app${n}.exe`, {
            enabled: n % 4 !== 0,
            scope: n % 2 ? "allUsers" : "currentUser",
          }),
        )
      : sampleStartupItems();
  const failures = new Map(
    (query("mock_startup_fail") ?? "")
      .split(",")
      .filter((p) => p.includes(":"))
      .map((p) => [p.slice(0, p.lastIndexOf(":")), p.slice(p.lastIndexOf(":") + 1)] as const),
  );
  const serviceConnected = !flag("no_service");
  const canWriteMachineItems = !flag("not_admin");
  registerSimulatedCommands({
    list_startup_items: (): StartupItemsStatus => ({
      items,
      serviceConnected,
      canWriteMachineItems,
      diagnostics: flag("problems")
        ? [
            { source: "machine-run32", error: "access_denied" },
            { source: "machine-run32", error: "failed" },
            { source: "packaged", error: "failed" },
          ]
        : [],
    }),
    set_startup_item_enabled: (args) => {
      const target = items.find((i) => i.id === args.id);
      if (!target || typeof args.enabled !== "boolean") throw "unknown_startup_item";
      const failure = failures.get(target.id);
      if (failure) throw failure;
      if (target.policyLocked) throw "access_denied";
      if (target.scope === "allUsers" && !serviceConnected) throw "service_unavailable";
      if (target.scope === "allUsers" && !canWriteMachineItems) throw "service_failed";
      items = items.map((i) => (i.id === target.id ? { ...i, enabled: args.enabled as boolean } : i));
      return null;
    },
  });
}
