// The simulated back-end: what pages talk to outside the shell (a plain browser, the static
// export under test). Commands answer with data shaped like the real results; state lives in
// local storage under `storagePrefix`, and events reach the other tabs of the same origin
// through storage events. Query-string switches pick scenarios:
//   mock_load_options_error  `load_options` fails
//   mock_language=xx-YY      `get_language` answers that locale name
//   mock_service=disconnected `get_service_connection_status` answers false
//   mock_auth=signed_in       someone is signed in (account.ts)
//   mock_verification*        e-mail verification scenarios of the signed-in account (account.ts)
// and local-storage answers under `storagePrefix` + "answer:" + command name (JSON), which a test
// sets before the page loads (capabilities, system state, build info, public flags, the save
// dialog's path). A text under `storagePrefix` + "fail:" + command name makes that command fail
// with the text, and any value under `storagePrefix` + "hold:" + command name keeps that command
// from ever answering (a page caught loading). Start with Windows and the tray apps keep their state under `storagePrefix`
// ("autostart", "tray:" + target).
// Areas add their commands with `registerSimulatedCommands`. It never runs inside the shell.
import { allCapabilities } from "../../contract/capabilities";
import { defaultOptions, isOptionKey, type OptionsRecord } from "../../contract/options";
import type { EventEnvelope } from "../bridge/types";
import { accountCommands } from "./account";
import { simulatedSystem } from "./system";

export const storagePrefix = "vexa-simulated-backend:";
const optionPrefix = `${storagePrefix}option:`;
const eventKey = `${storagePrefix}event`;

// `next` answers as the command registered before this one under the same name (areas that share
// a command, such as `optimizer_action`, pass on what is not theirs).
export type SimulatedCommand = (
  args: Record<string, unknown>,
  backend: SimulatedBackend,
  next: () => unknown,
) => unknown;

interface Listener {
  event: string;
  handler: (e: EventEnvelope) => void;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function query(name: string): string | null {
  if (typeof location === "undefined") return null;
  return new URLSearchParams(location.search).get(name);
}

const overlayItemsRefusal = "overlayItems must be mutated through dedicated overlay commands";

function requireKey(args: Record<string, unknown>): string {
  if (typeof args.key !== "string") throw new Error("invalid args `key`: expected a string");
  if (args.key === "overlayItems") throw new Error(overlayItemsRefusal);
  return args.key;
}

const autostartKey = `${storagePrefix}autostart`;

function trayTarget(args: Record<string, unknown>): string {
  if (args.target !== "main" && args.target !== "pip") throw new Error("invalid tray target");
  return args.target;
}

function parseOrText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export class SimulatedBackend {
  private readonly commands = new Map<string, SimulatedCommand>();
  private readonly listeners = new Map<number, Listener>();
  private nextHid = 1;
  readonly label: string;
  // What `log_message` was given, oldest first.
  readonly log: string[] = [];

  constructor(label = "main") {
    this.label = label;
    for (const [name, command] of Object.entries(shellCommands)) this.commands.set(name, command);
    if (typeof addEventListener === "function") {
      addEventListener("storage", (e: StorageEvent) => {
        if (e.key !== eventKey || e.newValue === null) return;
        const message = parseOrText(e.newValue) as { event: string; payload: unknown; target: string | null };
        if (message.target === null || message.target === this.label) this.dispatch(message.event, message.payload);
      });
    }
  }

  register(commands: Record<string, SimulatedCommand>): void {
    for (const [name, command] of Object.entries(commands)) {
      const previous = this.commands.get(name);
      const unknown = () => {
        throw new Error(`Command ${name} not found in the simulated back-end`);
      };
      this.commands.set(name, (args, backend) =>
        command(args, backend, previous ? () => previous(args, backend, unknown) : unknown),
      );
    }
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    await Promise.resolve();
    const failure = storage()?.getItem(`${storagePrefix}fail:${cmd}`);
    if (typeof failure === "string") throw new Error(failure);
    if (typeof storage()?.getItem(`${storagePrefix}hold:${cmd}`) === "string") return new Promise<never>(() => {});
    const command = this.commands.get(cmd);
    if (!command) {
      console.warn(`simulated back-end: no answer for command ${cmd}`);
      throw new Error(`Command ${cmd} not found in the simulated back-end`);
    }
    const value = command(args, this, () => {
      throw new Error(`Command ${cmd} not found in the simulated back-end`);
    });
    return value === undefined ? null : value;
  }

  async listen(event: string, handler: (e: EventEnvelope) => void): Promise<() => void> {
    const hid = this.nextHid++;
    this.listeners.set(hid, { event, handler });
    return () => {
      this.listeners.delete(hid);
    };
  }

  // To this tab's listeners (when the target is this window or everyone) and to the other tabs.
  emit(event: string, payload: unknown, target: string | null): void {
    if (target === null || target === this.label) queueMicrotask(() => this.dispatch(event, payload));
    const store = storage();
    if (store) {
      // A nonce makes every message a change, so repeated events still fire storage events.
      store.setItem(eventKey, JSON.stringify({ event, payload, target, nonce: Math.random() }));
    }
  }

  private dispatch(event: string, payload: unknown): void {
    for (const [hid, l] of [...this.listeners]) {
      if (l.event !== event) continue;
      try {
        l.handler({ event, id: hid, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Options as stored by this back-end: key -> the JSON value, text for `set_value`.
  readOption(key: string): unknown {
    const text = storage()?.getItem(optionPrefix + key);
    return text === null || text === undefined ? undefined : JSON.parse(text);
  }

  writeOption(key: string, value: unknown): void {
    const store = storage();
    if (value === undefined) store?.removeItem(optionPrefix + key);
    else store?.setItem(optionPrefix + key, JSON.stringify(value));
    this.emit("option_changed", { key, value: value === undefined ? null : value }, null);
  }

  loadOptions(): OptionsRecord {
    const record = defaultOptions() as unknown as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      const stored = this.readOption(key);
      if (stored !== undefined) record[key] = stored;
    }
    return record as unknown as OptionsRecord;
  }
}

function storedAnswer(command: string, fallback: () => unknown): SimulatedCommand {
  return () => {
    const text = storage()?.getItem(`${storagePrefix}answer:${command}`);
    return text === null || text === undefined ? fallback() : JSON.parse(text);
  };
}

const shellCommands: Record<string, SimulatedCommand> = {
  get_capabilities: storedAnswer("get_capabilities", () => allCapabilities("windows", true)),
  get_build_info: storedAnswer("get_build_info", () => ({
    version: "0.0.0-simulated",
    build_date: "2026-01-01",
    profile: "debug",
    branch: "stable",
  })),
  get_public_feature_flags: storedAnswer("get_public_feature_flags", () => []),
  get_language: () => query("mock_language") ?? (typeof navigator !== "undefined" ? navigator.language : "en-US"),
  load_options: (_args, b) => {
    if (query("mock_load_options_error") !== null) throw new Error("simulated option database failure");
    return b.loadOptions();
  },
  get_flag: (args, b) => {
    const value = b.readOption(String(args.key));
    return typeof value === "boolean" ? value : null;
  },
  set_flag: (args, b) => {
    const key = requireKey(args);
    if (typeof args.flag !== "boolean") throw new Error("invalid args `flag`: expected a boolean");
    b.writeOption(key, args.flag);
    return null;
  },
  set_value: (args, b) => {
    const key = requireKey(args);
    if (typeof args.value !== "string") throw new Error("invalid args `value`: expected a string");
    b.writeOption(key, parseOrText(args.value));
    return null;
  },
  set_unsigned_int: (args, b) => {
    const key = requireKey(args);
    const v = args.value;
    if (!Number.isInteger(v) || (v as number) < 0 || (v as number) > 0xffffffff)
      throw new Error("invalid args `value`: expected an unsigned 32-bit integer");
    b.writeOption(key, v);
    return null;
  },
  set_signed_int: (args, b) => {
    const key = requireKey(args);
    const v = args.value;
    if (!Number.isInteger(v) || (v as number) < -0x80000000 || (v as number) > 0x7fffffff)
      throw new Error("invalid args `value`: expected a signed 32-bit integer");
    b.writeOption(key, v);
    return null;
  },
  delete_option: (args, b) => {
    const key = requireKey(args);
    if (!isOptionKey(key)) storage()?.removeItem(optionPrefix + key);
    b.writeOption(key, undefined);
    return null;
  },
  log_message: (args, b) => {
    const message = String(args.message);
    b.log.push(message);
    console.warn(`[log] ${message}`);
    return null;
  },
  // The global hotkeys every hotkey row registers.
  register_hotkey: (args) => {
    if (typeof args.hotkey !== "string" || args.hotkey === "") throw new Error("invalid_hotkey");
    if (args.hotkey === "F13") throw new Error("unsupported_key");
    return null;
  },
  unregister_hotkey: () => null,
  get_service_connection_status: () => query("mock_service") !== "disconnected",
  get_native_window_visibility: () => null,
  get_system_state: storedAnswer("get_system_state", () => simulatedSystem()),
  get_vpn_state: storedAnswer("get_vpn_state", () => ({
    active: false,
    changing: false,
    switching: false,
    is_reconnecting: false,
    cleanup_required: false,
    applied_local_network_access: null,
    public_ip: null,
    private_ip: null,
    split_tunnel_active: false,
    split_tunnel_mode: null,
    split_tunnel_app_count: 0,
    split_tunnel_route_count: 0,
    split_tunnel_single_app_path: null,
    network_event: null,
    split_tunnel_fallback: null,
  })),
  check_windows_updates: storedAnswer("check_windows_updates", () => ({
    state: "completed",
    updateCount: 0,
    rebootRequired: false,
  })),
  open_windows_update: () => null,
  list_programs: storedAnswer("list_programs", () => [
    "Microsoft.BingNews",
    "Microsoft.BingWeather",
    "Microsoft.ZuneMusic",
    "Microsoft.GetHelp",
    "Microsoft.People",
    "Notepad++",
  ]),
  optimizer_action: (args) => {
    if (args.action !== "run_optimizer" && args.action !== "update_programs")
      throw new Error(`unknown optimizer action: ${String(args.action)}`);
    return null;
  },
  open_restore_point_utility: () => {
    throw new Error("not_available");
  },
  get_active_games: storedAnswer("get_active_games", () => ({})),
  get_core_director_state: storedAnswer("get_core_director_state", () => []),
  prepare_main_window: () => true,
  reveal_main_window: () => null,
  start_tray_app: (args) => {
    storage()?.setItem(`${storagePrefix}tray:${trayTarget(args)}`, "true");
    return null;
  },
  stop_tray_app: (args) => {
    storage()?.removeItem(`${storagePrefix}tray:${trayTarget(args)}`);
    return null;
  },
  background_service_control: (args) => {
    if (typeof args.run !== "boolean") throw new Error("invalid args `run`: expected a boolean");
    return null;
  },
  export_debug_info: (args) => {
    if (typeof args.path !== "string") throw new Error("invalid args `path`: expected a string");
    return null;
  },
  "plugin:autostart|enable": () => storage()?.setItem(autostartKey, "true"),
  "plugin:autostart|disable": () => storage()?.removeItem(autostartKey),
  "plugin:autostart|is_enabled": () => storage()?.getItem(autostartKey) === "true",
  "plugin:dialog|save": storedAnswer("plugin:dialog|save", () => null),
  "plugin:dialog|open": storedAnswer("plugin:dialog|open", () => null),
  open_main_window: (args) => {
    if (typeof args.route === "string" && typeof location !== "undefined") location.assign(args.route);
    return null;
  },
  ...accountCommands(storagePrefix, storage, query),
};

let instance: SimulatedBackend | null = null;

export function simulatedBackend(): SimulatedBackend {
  instance ??= new SimulatedBackend();
  if (typeof globalThis !== "undefined")
    (globalThis as { __VEXA_SIMULATED__?: SimulatedBackend }).__VEXA_SIMULATED__ = instance;
  return instance;
}

export function registerSimulatedCommands(commands: Record<string, SimulatedCommand>): void {
  simulatedBackend().register(commands);
}

// Tests only.
export function resetSimulatedBackendForTests(): void {
  instance = null;
}
