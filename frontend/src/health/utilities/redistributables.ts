// The redistributables installer's catalogue entries and presets.
export interface Redistributable {
  id: string;
  label: string;
  // False when the program knows no checksum for the installer: its download could only fail
  // the check, so it is shown but cannot be chosen.
  installable?: boolean;
}

export const canInstall = (entry: Redistributable): boolean => entry.installable !== false;

export interface Preset {
  id: string;
  title: string;
  packages: readonly string[];
}

const defaults = ["vc14_x64", "vc14_x86"];
export const presets: readonly Preset[] = [
  { id: "default_win11_x64", title: "utPresetDefault", packages: defaults },
  {
    id: "modern_dotnet_desktop",
    title: "utPresetDotnet",
    packages: [...defaults, "dotnet_desktop_runtime_9_0_11_x64"],
  },
  {
    id: "legacy_game_compat",
    title: "utPresetLegacy",
    packages: [
      ...defaults,
      "directx_web",
      "vc2013_x64",
      "vc2013_x86",
      "vc2012_x64",
      "vc2012_x86",
      "vc2010_x64",
      "vc2010_x86",
      "vc2008_x64",
      "vc2008_x86",
      "vc2005_x64",
      "vc2005_x86",
    ],
  },
];

// A preset selects exactly its packages that the list holds, in the list's order.
export function presetSelection(preset: Preset, entries: readonly Redistributable[]): string[] {
  return entries.filter((e) => canInstall(e) && preset.packages.includes(e.id)).map((e) => e.id);
}

// The entries of a `list_redistributables` answer; anything else reads as none.
export function readEntries(answer: unknown): Redistributable[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (e): e is Redistributable =>
      typeof e === "object" &&
      e !== null &&
      typeof (e as Redistributable).id === "string" &&
      typeof (e as Redistributable).label === "string",
  );
}
