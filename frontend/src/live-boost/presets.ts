// Names of the Background Control presets and the options the setup wizard's pickers offer.
import { textOf } from "../shell/kit/texts";
import { customPresetId, customReference, type CustomIsolationPreset, type CustomServiceControlPreset } from "./store";

const isolationNames: Record<string, string> = {
  standard: "lbPresetStandard",
  creator: "lbPresetCreator",
  extreme: "lbPresetExtreme",
  disabled: "lbPresetOff",
};
const serviceNames: Record<string, string> = {
  recommended: "lbPresetStandard",
  aggressive: "lbPresetAggressive",
  maximum: "lbPresetMaximum",
  disabled: "lbPresetOff",
};

function presetName(
  selection: string,
  builtIn: Record<string, string>,
  custom: Record<string, { id: string; name: string }>,
): string {
  if (Object.hasOwn(builtIn, selection)) return textOf(builtIn[selection]!);
  if (selection.startsWith("custom:")) {
    const id = customPresetId(selection);
    const preset = id === null ? undefined : custom[id];
    return preset && preset.id === id ? preset.name : textOf("lbPresetCustom");
  }
  return textOf("lbPresetOff");
}

export const isolationPresetLabel = (selection: string, presets: Record<string, CustomIsolationPreset>): string =>
  textOf("lbPresetLabel", { name: presetName(selection, isolationNames, presets) });
export const serviceControlPresetLabel = (
  selection: string,
  presets: Record<string, CustomServiceControlPreset>,
): string => textOf("lbPresetLabel", { name: presetName(selection, serviceNames, presets) });

export interface PickerOption {
  key: string;
  title: string;
  description: string;
  bullets: string[];
  recommended?: boolean;
  // Custom presets get their own icon.
  custom?: boolean;
}

// Oldest first; a preset without a stamp sorts first.
export function byCreation<T extends { createdAt?: string }>(presets: Record<string, T>): T[] {
  return Object.values(presets).sort((a, b) => (a.createdAt ?? "").localeCompare(b.createdAt ?? ""));
}

// The first three names joined by ", ", and ", …" as {0} when there are more.
export function namePreview(names: readonly string[]): { preview: string; more: string } {
  return { preview: names.slice(0, 3).join(", "), more: names.length > 3 ? ", …" : "" };
}

const option = (key: string, prefix: string, bulletCount: number, recommended = false): PickerOption => ({
  key,
  title: textOf(`${prefix}Title`),
  description: textOf(`${prefix}Text`),
  bullets: Array.from({ length: bulletCount }, (_, i) => textOf(`${prefix}Bullet${i + 1}`)),
  ...(recommended ? { recommended } : {}),
});

export const coreDirectorOptions = (): PickerOption[] => [
  option("auto", "lbModeAuto", 5, true),
  option("manual", "lbModeManual", 3),
  option("disabled", "lbModeOff", 2),
];

export function serviceControlOptions(presets: Record<string, CustomServiceControlPreset>): PickerOption[] {
  const custom = byCreation(presets).map((p): PickerOption => {
    const { preview, more } = namePreview(p.services);
    return {
      key: customReference(p.id),
      title: p.name,
      description:
        p.services.length === 0
          ? textOf("lbCustomServiceEmpty")
          : textOf("lbCustomServiceText", { count: p.services.length }),
      bullets: p.services.length === 0 ? [] : [textOf("lbCustomServicesBullet", { preview, 0: more })],
      custom: true,
    };
  });
  return [
    option("recommended", "lbServiceStandard", 1, true),
    option("aggressive", "lbServiceAggressive", 1),
    option("maximum", "lbServiceMaximum", 1),
    ...custom,
    option("disabled", "lbServiceOff", 3),
  ];
}

export function isolationOptions(presets: Record<string, CustomIsolationPreset>): PickerOption[] {
  const custom = byCreation(presets).map((p): PickerOption => {
    const processes = namePreview(p.processes);
    const services = namePreview(p.services);
    const bullets = [
      p.processes.length > 0
        ? textOf("lbCustomProcessesBullet", { processPreview: processes.preview, 0: processes.more })
        : textOf("lbCustomNoProcesses"),
      p.services.length > 0
        ? textOf("lbCustomServiceHostsBullet", { servicePreview: services.preview, 0: services.more })
        : textOf("lbCustomNoServiceHosts"),
    ];
    const excluded = p.excludedProcesses?.length ?? 0;
    if (excluded > 0) bullets.push(textOf("lbCustomUnrestricted", { count: excluded }));
    const cores = p.cpuCoreAnchors?.length ?? 0;
    if (cores > 0) bullets.push(textOf("lbCustomCores", { count: cores }));
    return {
      key: customReference(p.id),
      title: p.name,
      description: textOf("lbCustomIsolationText", {
        processCount: p.processes.length,
        serviceCount: p.services.length,
      }),
      bullets,
      custom: true,
    };
  });
  return [
    option("standard", "lbIsolationStandard", 4, true),
    option("creator", "lbIsolationCreator", 4),
    option("extreme", "lbIsolationExtreme", 3),
    ...custom,
    option("disabled", "lbIsolationOff", 2),
  ];
}

// What choosing `key` selects: choosing the selected option again picks "disabled" (when the
// list has it and the option is not "disabled" itself).
export function pickedOption(options: readonly PickerOption[], current: string, key: string): string {
  if (key === current && key !== "disabled" && options.some((o) => o.key === "disabled")) return "disabled";
  return key;
}

export const recommendedOption = (options: readonly PickerOption[]): PickerOption | undefined =>
  options.find((o) => o.recommended) ?? options[0];
