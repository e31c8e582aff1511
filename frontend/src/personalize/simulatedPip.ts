// The picture-in-picture commands of the simulated back-end: two popup windows (a browser's
// likely one and a media player's), click-through and sizes kept in local storage so every tab
// sees them, and the back-end's events. Query switch: mock_pip=none lists no window.
import type { ClickThroughStatus } from "../contract/app_records";
import type { PipWindowInfo } from "../contract/personalize";
import { registerSimulatedCommands, storagePrefix, type SimulatedBackend } from "../shell/simulated/backend";

const stateKey = `${storagePrefix}pip:state`;

interface PipSimState {
  windows: PipWindowInfo[];
  status: ClickThroughStatus;
}

const sampleWindows = (): PipWindowInfo[] => [
  {
    hwnd: "1311768467463790320",
    pid: 4120,
    processName: "firefox.exe",
    title: "Picture-in-Picture",
    width: 480,
    height: 270,
    likelyPip: true,
    display: "firefox.exe - Picture-in-Picture",
  },
  {
    hwnd: "264274",
    pid: 7312,
    processName: "vlc.exe",
    title: "Concert.mkv",
    width: 640,
    height: 480,
    likelyPip: false,
    display: "vlc.exe - Concert.mkv",
  },
];

const none = () => typeof location !== "undefined" && new URLSearchParams(location.search).get("mock_pip") === "none";

function read(): PipSimState {
  try {
    const raw = localStorage.getItem(stateKey);
    if (raw) return JSON.parse(raw) as PipSimState;
  } catch {
    // A broken record starts over.
  }
  return { windows: none() ? [] : sampleWindows(), status: { enabled: false, display: null } };
}
const write = (s: PipSimState) => localStorage.setItem(stateKey, JSON.stringify(s));

function known(s: PipSimState, hwnd: unknown): PipWindowInfo {
  if (typeof hwnd !== "string") throw new Error("invalid args `hwnd`: expected a string");
  const w = s.windows.find((x) => x.hwnd === hwnd);
  if (!w) throw new Error("pip_unknown_window");
  return w;
}

function setStatus(b: SimulatedBackend, s: PipSimState, status: ClickThroughStatus): ClickThroughStatus {
  write({ ...s, status });
  b.emit("pip_click_through_changed", status, null);
  return status;
}

export function registerPipCommands(): void {
  registerSimulatedCommands({
    list_pip_windows: () => read().windows,
    get_pip_click_through_status: () => read().status,
    remember_pip_window: (args) => (known(read(), args.hwnd), null),
    enable_pip_click_through: (args, b) => {
      const s = read();
      return setStatus(b, s, { enabled: true, display: known(s, args.hwnd).display });
    },
    disable_pip_click_through: (_, b) => setStatus(b, read(), { enabled: false, display: null }),
    resize_pip_window: (args) => {
      const s = read();
      const w = known(s, args.hwnd);
      if (!Number.isInteger(args.width) || !Number.isInteger(args.height))
        throw new Error("invalid args `width`: expected an integer");
      const resized = { ...w, width: args.width as number, height: args.height as number };
      write({ ...s, windows: s.windows.map((x) => (x.hwnd === w.hwnd ? resized : x)) });
      return resized;
    },
  });
}
