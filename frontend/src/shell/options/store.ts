// The option store of one window: loads every option once, normalises legacy values and writes
// them back, reconciles start-with-Windows with the shell, writes changes by the value's type
// and follows changes made elsewhere through `option_changed`.
import { createStore, type StoreApi } from "zustand/vanilla";
import { defaultOptions, isOptionKey, type OptionKey, type OptionsRecord } from "../../contract/options";
import { emit, invoke, subscribe } from "../bridge/bridge";
import { errorDetail, errorText, logInvokeFailure, safeLogError } from "../bridge/errors";
import { autostart } from "../bridge/platform";
import {
  isNoChange,
  normaliseChanged,
  normaliseDnsMode,
  normaliseFontHeight,
  normaliseSound,
  normaliseUnit,
} from "./normalise";

export const loadFailureText =
  "Failed to load options, falling back to defaults. Please contact support for more information.";

export interface OptionsState {
  options: OptionsRecord;
  loaded: boolean;
  loadError: string | null;
}

export type OptionsAction =
  | { type: "set"; key: OptionKey; value: unknown }
  | { type: "replace"; options: OptionsRecord }
  | { type: "loaded"; loadError: string | null };

export type OptionsDispatch = (action: OptionsAction) => void;
export type OptionsStore = StoreApi<OptionsState>;

export function createOptionsStore(): OptionsStore {
  return createStore<OptionsState>(() => ({ options: defaultOptions(), loaded: false, loadError: null }));
}

// Reads `select` of the store's newest options. The value is recomputed only for a new record,
// and where `equal` holds with the value read before (or with `previous`, the value a component
// last showed) that earlier value is handed back, so a subscriber sees no change.
export function selectionOf<T>(
  store: OptionsStore,
  select: (options: OptionsRecord) => T,
  equal: (a: T, b: T) => boolean,
  previous: () => { value: T } | null = () => null,
): () => T {
  let seen: { options: OptionsRecord; value: T } | null = null;
  return () => {
    const options = store.getState().options;
    if (seen && seen.options === options) return seen.value;
    let value = select(options);
    const before = seen ?? previous();
    if (before && equal(before.value, value)) value = before.value;
    seen = { options, value };
    return value;
  };
}

// True when two records hold the same keys with identical values.
export function sameFields<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.is(a[key], b[key]));
}

export function dispatcherFor(store: OptionsStore): OptionsDispatch {
  return (action) => {
    switch (action.type) {
      case "set":
        store.setState((s) => ({ options: { ...s.options, [action.key]: action.value } }));
        break;
      case "replace":
        store.setState({ options: action.options });
        break;
      case "loaded":
        store.setState({ loaded: true, loadError: action.loadError });
        break;
    }
  };
}

// Numbers with their own integer command; every other number goes as decimal text.
const unsignedKeys = new Set<string>([
  "overlayBackgroundColor",
  "overlayFontColor",
  "overlayFontColor2",
  "overlayMonitor",
  "selectedVpnServer",
  "automaticSelectedVpnServer",
  "vpnServerRefreshInterval",
  "vpnEndpointPort",
  "vpnPersistentKeepalive",
  "vpnTcpAckFrequency",
  "frameChartDataPoints",
]);
const signedKeys = new Set<string>(["overlayFontHeight"]);

// The command and arguments that store `value` under `key`, or null for `overlayItems`, which
// has its own commands and is kept in the store only.
export function writeCommand(key: string, value: unknown): [string, Record<string, unknown>] | null {
  if (key === "overlayItems") return null;
  if (value === null || value === undefined) return ["delete_option", { key }];
  if (typeof value === "string") return ["set_value", { key, value }];
  if (typeof value === "boolean") return ["set_flag", { key, flag: value }];
  if (typeof value === "number") {
    if (unsignedKeys.has(key)) return ["set_unsigned_int", { key, value }];
    if (signedKeys.has(key)) return ["set_signed_int", { key, value }];
    return ["set_value", { key, value: String(value) }];
  }
  return ["set_value", { key, value: JSON.stringify(value) }];
}

// Updates the store at once and sends the value without waiting; a failure is only logged.
export function writeOption<K extends OptionKey>(dispatch: OptionsDispatch, key: K, value: OptionsRecord[K]): void {
  dispatch({ type: "set", key, value });
  const command = writeCommand(key, value);
  if (!command) return;
  const [name, args] = command;
  invoke(name, args).catch((error: unknown) => logInvokeFailure(name, error));
}

export interface LanguageActivation {
  // Activates the language an option value names; false when no language matches it.
  activateForOption(language: string): Promise<boolean>;
  // The catalogue's text for the load failure, or null when no catalogue is available.
  text(english: string): string | null;
}

function logFailure(prefix: string, error: unknown): void {
  safeLogError(prefix + errorDetail(error));
}

// The whole load of the options, and its failure path. Resolves when the store is marked loaded.
export async function loadOptions(store: OptionsStore, languages: LanguageActivation): Promise<void> {
  const dispatch = dispatcherFor(store);
  let loaded: Record<string, unknown>;
  try {
    loaded = await invoke<Record<string, unknown>>("load_options");
    if (typeof loaded !== "object" || loaded === null) throw new Error("load_options answered no record");
  } catch (error) {
    console.error(`OptionsContext initialization failed: ${errorText(error)}`);
    safeLogError(`OptionsContext initialization failed: ${errorText(error)}`);
    const text = languages.text(loadFailureText) ?? loadFailureText;
    dispatch({ type: "loaded", loadError: text });
    emit("error_event", text);
    return;
  }

  const options = defaultOptions() as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(loaded)) if (isOptionKey(key)) options[key] = value;

  try {
    const language = String(options.language);
    if (!(await languages.activateForOption(language))) console.warn("failed to find locale from options", language);
  } catch (error) {
    logFailure("Failed to activate localization: ", error);
  }

  const migrate = (key: OptionKey, normalise: (v: unknown) => unknown, failure: string) => {
    try {
      const value = normalise(options[key]);
      if (value !== options[key]) {
        options[key] = value;
        const command = writeCommand(key, value);
        if (command) invoke(command[0], command[1]).catch((error: unknown) => logInvokeFailure(command[0], error));
      }
    } catch (error) {
      logFailure(failure, error);
    }
  };
  migrate("captureSound", normaliseSound, "Failed to migrate sound key: ");
  migrate("temperatureUnit", normaliseUnit, "Failed to migrate temperature unit key: ");
  migrate("overlayFontHeight", normaliseFontHeight, "Failed to migrate font size key: ");
  options.splitTunnelDnsMode = normaliseDnsMode(options.splitTunnelDnsMode);

  try {
    const enabled = await autostart.isEnabled();
    if (enabled !== options.windowsStartup) {
      options.windowsStartup = enabled;
      invoke("set_flag", { key: "windowsStartup", flag: enabled }).catch((error: unknown) =>
        logInvokeFailure("set_flag", error),
      );
      emit("option_changed", { key: "windowsStartup", value: enabled });
    }
  } catch (error) {
    logFailure("Failed to reconcile Windows startup state: ", error);
  }

  dispatch({ type: "replace", options: options as unknown as OptionsRecord });
  dispatch({ type: "loaded", loadError: null });
}

const sameValue = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

// Applies one `option_changed` payload; true when the store changed.
export function applyOptionChanged(
  store: OptionsStore,
  payload: unknown,
  onLanguage?: (language: string) => void,
): boolean {
  if (typeof payload !== "object" || payload === null) return false;
  const { key, value } = payload as { key?: unknown; value?: unknown };
  if (typeof key !== "string" || !isOptionKey(key)) return false;
  const next = normaliseChanged(key, value);
  if (isNoChange(next)) return false;
  const state = store.getState();
  if (sameValue(state.options[key], next)) return false;
  dispatcherFor(store)({ type: "set", key, value: next });
  if (key === "language" && state.loaded && typeof next === "string") onLanguage?.(next);
  return true;
}

export function followOptionChanges(store: OptionsStore, onLanguage: (language: string) => void): () => void {
  return subscribe("option_changed", (e) => applyOptionChanged(store, e.payload, onLanguage));
}
