// The optimizer configuration the run controller sends, its service categories, the debloat
// catalogue and the presets. Field names are the wire names of `optimizer_action`'s `config`.
import type { ServiceChoice, ServiceState } from "../contract/options";
import { debloatCatalogue, serviceCatalogue } from "../contract/optimizer";
import { serviceStateKeys } from "../contract/options";
import { textOf } from "../shell/kit/texts";

export const booleanTweakKeys = [
  "hibernation_enabled",
  "telemetry_enabled",
  "copilot_enabled",
  "fullscreen_optimizations_enabled",
  "memory_integrity_enabled",
  "game_mode_dvr_enabled",
  "hags_enabled",
  "vrr_enabled",
  "windowed_optimizations_enabled",
  "news_and_interests_enabled",
  "input_lag_optimizations_enabled",
  "timer_coalescing_enabled",
  "max_prerendered_frames_enabled",
  "custom_power_plan_enabled",
  "widgets_enabled",
] as const;
export type BooleanTweakKey = (typeof booleanTweakKeys)[number];
export const numberTweakKeys = ["system_responsiveness", "game_priority", "background_priority"] as const;
export type NumberTweakKey = (typeof numberTweakKeys)[number];

export type OptimizerConfig = {
  debloat: string[];
  scheduler: [string, boolean][];
  services: Record<string, boolean | null>;
  priority_separation: number | null;
  skip_restore_points: boolean | null;
} & Record<BooleanTweakKey, boolean | null> &
  Partial<Record<NumberTweakKey, number | null>>;

export const maxPrioritySeparation = 4294967295;

export function emptyConfig(): OptimizerConfig {
  const config = {
    debloat: [],
    scheduler: [],
    services: {},
    priority_separation: null,
    skip_restore_points: null,
  } as unknown as OptimizerConfig;
  for (const key of booleanTweakKeys) config[key] = null;
  return config;
}

export function cloneConfig(config: OptimizerConfig): OptimizerConfig {
  return structuredClone(config);
}

export type ServiceCategory = (typeof serviceStateKeys)[number];

// The Store apps a run may remove (the back-end's catalogue, by package identity name).
export { debloatCatalogue };

// The service groups in the order of `serviceState`, each with the back-end catalogue's names.
export const serviceCategories: readonly { key: ServiceCategory; services: readonly string[] }[] = serviceStateKeys.map(
  (key) => ({ key, services: serviceCatalogue[key] }),
);

// A category's title in the active language (the key is what the options store).
export const serviceCategoryTitle = (key: ServiceCategory): string => textOf(`optServiceGroup_${key}`);

const debloatSet = new Set(debloatCatalogue);
export const isDebloatCandidate = (name: string) => debloatSet.has(name);

// "Microsoft.BingFinance" → "Bing Finance": the prefix goes, a blank before each capital that
// follows a small letter, every word capitalised.
export function debloatDisplayName(name: string): string {
  return name
    .replace(/^Microsoft\./, "")
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .split(" ")
    .map((w) => (w === "" ? w : w.charAt(0).toUpperCase() + w.slice(1)))
    .join(" ");
}

export function choiceValue(choice: unknown): boolean | null {
  return choice === "optimized" ? false : choice === "default" ? true : null;
}

export function valueChoice(value: boolean | null): ServiceChoice {
  return value === false ? "optimized" : value === true ? "default" : "skip";
}

export function categoryServices(value: boolean | null, category: ServiceCategory): Record<string, boolean | null> {
  const services: Record<string, boolean | null> = {};
  for (const name of serviceCategories.find((c) => c.key === category)!.services) services[name] = value;
  return services;
}

// Every service takes its category's choice; the configuration's own entries win.
export function effectiveServices(
  state: Partial<Record<string, unknown>> | null | undefined,
  own: Record<string, boolean | null>,
) {
  const services: Record<string, boolean | null> = {};
  for (const category of serviceCategories) {
    const value = choiceValue(state?.[category.key]);
    for (const name of category.services) services[name] = value;
  }
  return { ...services, ...own };
}

export function withEffectiveServices(
  config: OptimizerConfig,
  state: Partial<Record<string, unknown>> | null | undefined,
): OptimizerConfig {
  return { ...config, services: effectiveServices(state, config.services) };
}

export const isCaseOneCpu = (cpuName: string | null | undefined) => /79\d0x3d/.test((cpuName ?? "").toLowerCase());

export const presetOrder = [0, 1, 2, 4, 3] as const;
export type PresetIndex = (typeof presetOrder)[number];

const essentialsDebloat = [
  "Candy Crush",
  ...[
    "AppConnector",
    "BingFinance",
    "BingFoodAndDrink",
    "BingHealthAndFitness",
    "BingNews",
    "BingSports",
    "BingTranslator",
    "BingTravel",
    "Getstarted",
    "MicrosoftSolitaireCollection",
    "MinecraftUWP",
    "NetworkSpeedTest",
    "Office.Lens",
    "Office.Sway",
    "SkypeApp",
    "Wallet",
    "ZuneMusic",
    "ZuneVideo",
  ].map((n) => `Microsoft.${n}`),
];

const allCategories = (choice: ServiceChoice, except?: [ServiceCategory, ServiceChoice]): ServiceState => {
  const state = {} as ServiceState;
  for (const key of serviceStateKeys) state[key] = except && except[0] === key ? except[1] : choice;
  return state;
};

// The `serviceState` each preset writes.
export const presetServiceStates: Record<PresetIndex, ServiceState> = {
  0: allCategories("skip", ["networkAndConnectivity", "optimized"]),
  1: allCategories("optimized", ["applicationAndSystemSupport", "skip"]),
  2: allCategories("optimized"),
  4: allCategories("optimized"),
  3: allCategories("skip"),
};

export function presetConfig(index: PresetIndex, isCaseOne: boolean): OptimizerConfig {
  const config = emptyConfig();
  if (index === 3) return config;
  const state = presetServiceStates[index];
  for (const category of serviceCategories) {
    Object.assign(config.services, categoryServices(choiceValue(state[category.key]), category.key));
  }
  config.debloat = index === 0 ? [...essentialsDebloat] : [...debloatCatalogue];
  config.priority_separation = index === 2 || index === 4 ? 42 : 38;
  const [responsiveness, game, background] = index === 2 ? [0, 6, 1] : index === 4 ? [10, 6, 1] : [5, 5, 2];
  config.system_responsiveness = responsiveness;
  config.game_priority = game;
  config.background_priority = background;
  for (const key of [
    "hibernation_enabled",
    "telemetry_enabled",
    "copilot_enabled",
    "fullscreen_optimizations_enabled",
    "memory_integrity_enabled",
    "news_and_interests_enabled",
    "widgets_enabled",
  ] as const)
    config[key] = false;
  for (const key of [
    "hags_enabled",
    "vrr_enabled",
    "windowed_optimizations_enabled",
    "input_lag_optimizations_enabled",
  ] as const)
    config[key] = true;
  config.game_mode_dvr_enabled = isCaseOne;
  config.custom_power_plan_enabled = !isCaseOne;
  if (index === 2) {
    config.timer_coalescing_enabled = true;
    config.max_prerendered_frames_enabled = true;
  }
  return config;
}

// The configuration's size line for the log.
export function configurationCountLine(config: OptimizerConfig): string {
  const services = Object.values(config.services).filter((v) => v !== null).length;
  let tweaks = config.priority_separation === null ? 0 : 1;
  for (const key of booleanTweakKeys) if (config[key] !== null && config[key] !== undefined) tweaks += 1;
  return (
    `[UI] Optimizer configuration: debloat.count=${config.debloat.length} scheduler.count=${config.scheduler.length}` +
    ` services.configured=${services} tweaks.configured=${tweaks}`
  );
}
