// Thin wrappers over the shell's window, monitor, updater, autostart, dialog, opener and process
// operations, each with a harmless simulated form outside the shell (autostart, the file dialogs
// and the opener through the simulated back-end's commands). Window commands name the window:
// "plugin:window|<command>" {label, ...}.
import { inShell, invoke, listen, windowLabel } from "./bridge";

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: { x: number; y: number };
  scaleFactor: number;
}

export interface AppWindow {
  readonly label: string;
  isMaximized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  setSize(size: PhysicalSize): Promise<void>;
  // Begins a native move of the window (the page's drag areas, on a primary-button press).
  startDragging(): Promise<void>;
  onResized(handler: () => void): Promise<() => void>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<() => void>;
}

function shellWindow(label: string): AppWindow {
  const call = <T>(cmd: string, extra: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:window|${cmd}`, { label, ...extra });
  const on = async (event: string, handler: (payload: unknown) => void) => {
    const release = await listen(event, (e) => handler(e.payload));
    return () => void release();
  };
  return {
    label,
    isMaximized: () => call<boolean>("is_maximized"),
    isVisible: () => call<boolean>("is_visible"),
    isMinimized: () => call<boolean>("is_minimized"),
    isFocused: () => call<boolean>("is_focused"),
    minimize: () => call("minimize"),
    toggleMaximize: () => call("toggle_maximize"),
    close: () => call("close"),
    show: () => call("show"),
    hide: () => call("hide"),
    setFocus: () => call("set_focus"),
    setSize: (size) => call("set_size", { width: size.width, height: size.height }),
    startDragging: () => call("start_dragging"),
    // Sent by the shell to the window concerned.
    onResized: (handler) => on("window://resized", () => handler()),
    onFocusChanged: (handler) => on("window://focus-changed", (payload) => handler(payload === true)),
  };
}

const nothing = async () => {};
const simulatedMain: AppWindow = {
  label: "main",
  isMaximized: async () => false,
  isVisible: async () => true,
  isMinimized: async () => false,
  isFocused: async () => true,
  minimize: nothing,
  toggleMaximize: nothing,
  close: nothing,
  show: nothing,
  hide: nothing,
  setFocus: nothing,
  setSize: nothing,
  startDragging: nothing,
  onResized: async () => () => {},
  onFocusChanged: async () => () => {},
};

export function currentWindow(): AppWindow {
  return inShell() ? shellWindow(windowLabel()) : simulatedMain;
}

export async function allWindows(): Promise<AppWindow[]> {
  if (!inShell()) return [simulatedMain];
  const labels = await invoke<{ label: string }[]>("plugin:window|get_all_windows");
  return labels.map((w) => shellWindow(typeof w === "string" ? w : w.label));
}

export async function availableMonitors(): Promise<Monitor[]> {
  // Outside the shell: the screen the page is on.
  if (!inShell()) {
    const scaleFactor = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
    const [width, height] = typeof screen === "undefined" ? [1920, 1080] : [screen.width, screen.height];
    return [
      {
        name: null,
        size: { width: Math.round(width * scaleFactor), height: Math.round(height * scaleFactor) },
        position: { x: 0, y: 0 },
        scaleFactor,
      },
    ];
  }
  return invoke<Monitor[]>("plugin:window|available_monitors");
}

// The updater's download progress events.
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export interface Update {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  download(onProgress?: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
}

export async function checkForUpdate(headers: Record<string, string> = {}): Promise<Update | null> {
  if (!inShell()) return null;
  const found = await invoke<{
    rid: number;
    version: string;
    currentVersion: string;
    date?: string | null;
    body?: string | null;
  } | null>("plugin:updater|check", { headers, allowDowngrades: true });
  if (!found) return null;
  return {
    version: found.version,
    currentVersion: found.currentVersion,
    date: found.date ?? null,
    body: found.body ?? null,
    download: async (onProgress) => {
      const release = onProgress
        ? await listen("updater://progress", (e) => onProgress(e.payload as DownloadEvent))
        : null;
      try {
        await invoke("plugin:updater|download", { rid: found.rid });
      } finally {
        if (release) await release();
      }
    },
    install: () => invoke("plugin:updater|install", { rid: found.rid }),
  };
}

// Outside the shell the simulated back-end answers these commands like the shell does.
export const autostart = {
  enable: async () => {
    await invoke("plugin:autostart|enable");
  },
  disable: async () => {
    await invoke("plugin:autostart|disable");
  },
  isEnabled: async () => (await invoke<unknown>("plugin:autostart|is_enabled")) === true,
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}
export interface OpenDialogOptions extends SaveDialogOptions {
  multiple?: boolean;
  directory?: boolean;
}

// Null when the user cancels; outside the shell the simulated back-end answers (a cancel unless a
// test scripted a path).
export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  const path = await invoke<unknown>("plugin:dialog|save", { options });
  return typeof path === "string" ? path : null;
}
export async function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const picked = await invoke<unknown>("plugin:dialog|open", { options });
  if (typeof picked === "string") return picked;
  return Array.isArray(picked) ? picked.filter((p): p is string => typeof p === "string") : null;
}

// In the system browser; outside the shell the simulated back-end records the address.
export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}
export async function revealItemInDir(path: string): Promise<void> {
  if (inShell()) await invoke("plugin:opener|reveal_item_in_dir", { path });
}
export async function relaunch(): Promise<void> {
  if (inShell()) await invoke("plugin:process|restart");
}
