import { beforeEach, describe, expect, test } from "vitest";
import type { PipWindowInfo } from "../contract/personalize";
import {
  chooseWindow,
  createPipModel,
  pipMemoryKey,
  readPipMemory,
  sizeControlsDisabled,
  type PipStore,
} from "./pipModel";
import { Clock, deferred, flush } from "../shell/testing/timers";

const win = (hwnd: string, processName: string, title: string, more: Partial<PipWindowInfo> = {}): PipWindowInfo => ({
  hwnd,
  pid: 100,
  processName,
  title,
  width: 480,
  height: 270,
  likelyPip: false,
  display: `${processName} - ${title}`,
  ...more,
});

class MemoryStorage {
  items = new Map<string, string>();
  getItem = (k: string) => this.items.get(k) ?? null;
  setItem = (k: string, v: string) => void this.items.set(k, v);
}

type Handler = (args: Record<string, unknown>) => unknown;

let clock: Clock;
let calls: [string, Record<string, unknown> | undefined][];
let handlers: Record<string, Handler>;
let listeners: Map<string, (payload: unknown) => void>;
let notices: [string, string][];
let logs: string[];
let storage: MemoryStorage;

function model(): PipStore {
  return createPipModel({
    invoke: async (command, args) => {
      calls.push([command, args]);
      const h = handlers[command];
      if (!h) throw new Error(`no handler for ${command}`);
      return h(args ?? {});
    },
    log: (line) => logs.push(line),
    notify: (kind, text) => notices.push([kind, text]),
    setTimer: clock.set,
    clearTimer: clock.clear,
    listen: (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    storage,
  });
}

const sent = (command: string) => calls.filter(([c]) => c === command).map(([, a]) => a);

beforeEach(() => {
  clock = new Clock();
  calls = [];
  notices = [];
  logs = [];
  storage = new MemoryStorage();
  listeners = new Map();
  handlers = {
    list_pip_windows: () => [],
    get_pip_click_through_status: () => ({ enabled: false, display: null }),
    remember_pip_window: () => null,
    resize_pip_window: (a) => ({
      ...win(String(a.hwnd), "firefox.exe", "Picture-in-Picture"),
      width: a.width,
      height: a.height,
    }),
  };
});

describe("choosing the window", () => {
  const chrome = win("11", "chrome.exe", "Picture in picture", { likelyPip: true });
  const firefoxOther = win("22", "firefox.exe", "Another video");
  const firefoxSame = win("33", "firefox.exe", "Picture-in-Picture");
  const memory = { processName: "firefox.exe", title: "Picture-in-Picture", width: 640, height: 360 };
  test.each([
    ["the caller's window first", [chrome, firefoxSame], "11", memory, null, "11"],
    ["the remembered process and title", [chrome, firefoxOther, firefoxSame], null, memory, "11", "33"],
    ["the remembered process over a likely PiP of another", [chrome, firefoxOther], null, memory, null, "22"],
    ["the current selection", [firefoxSame, chrome], null, null, "33", "33"],
    ["the first likely PiP", [firefoxOther, chrome], null, null, "99", "11"],
    ["the first window", [firefoxOther, firefoxSame], null, null, null, "22"],
    ["none from an empty list", [], "11", memory, "11", null],
  ] as const)("%s", (_, windows, named, mem, selected, expected) => {
    expect(chooseWindow(windows, named, mem, selected)?.hwnd ?? null).toBe(expected);
  });
});

test.each([
  [
    '{"processName":"a.exe","title":"t","width":100,"height":5000}',
    { processName: "a.exe", title: "t", width: 160, height: 1080 },
  ],
  [
    '{"processName":"a.exe","title":"t","width":641.6,"height":360.2}',
    { processName: "a.exe", title: "t", width: 642, height: 360 },
  ],
  ['{"processName":"a.exe","title":7,"width":640,"height":360}', null],
  ['{"processName":"a.exe","title":"t","width":"640","height":360}', null],
  ["[1,2]", null],
  ["not json", null],
])("the remembered window %s reads back as %j", (raw, expected) => {
  storage.setItem(pipMemoryKey, raw);
  expect(readPipMemory(storage)).toEqual(expected);
});

test("opening refreshes, restores the remembered size, remembers the window and follows the events", async () => {
  storage.setItem(
    pipMemoryKey,
    JSON.stringify({ processName: "firefox.exe", title: "Old title", width: 640, height: 360 }),
  );
  handlers.list_pip_windows = () => [
    win("11", "chrome.exe", "PiP", { likelyPip: true }),
    win("987654321987654321", "firefox.exe", "Picture-in-Picture"),
  ];
  const m = model();
  m.getState().actions.open();
  await flush();
  const s = m.getState();
  expect(sent("resize_pip_window")).toEqual([{ hwnd: "987654321987654321", width: 640, height: 360 }]);
  expect([s.selectedHwnd, s.width, s.height]).toEqual(["987654321987654321", 640, 360]);
  expect(sent("remember_pip_window")).toEqual([{ hwnd: "987654321987654321" }]);
  expect(JSON.parse(storage.getItem(pipMemoryKey)!)).toEqual({
    processName: "firefox.exe",
    title: "Picture-in-Picture",
    width: 640,
    height: 360,
  });
  expect(notices).toEqual([]);

  listeners.get("pip_click_through_changed")!({ enabled: true, display: "firefox.exe" });
  expect(m.getState().status).toEqual({ enabled: true, display: "firefox.exe" });
  listeners.get("pip_window_updated")!(win("44", "vlc.exe", "Video", { width: 800, height: 600 }));
  expect([m.getState().selectedHwnd, m.getState().width, m.getState().aspect]).toEqual(["44", 800, 800 / 600]);
  expect(m.getState().windows.map((w) => w.hwnd)).toEqual(["11", "987654321987654321", "44"]);
  expect(sent("remember_pip_window")).toEqual([{ hwnd: "987654321987654321" }, { hwnd: "44" }]);
  listeners.get("pip_hotkey_failed")!("pip_window_not_selected");
  listeners.get("pip_hotkey_failed")!("something else");
  expect(notices).toEqual([
    ["error", "Select a Picture-in-Picture window first."],
    ["error", "PiP click-through failed."],
  ]);

  m.getState().actions.close();
  expect(listeners.size).toBe(0);
});

test("a failed size restore selects the window but does not remember it", async () => {
  storage.setItem(pipMemoryKey, JSON.stringify({ processName: "firefox.exe", title: "t", width: 640, height: 360 }));
  handlers.list_pip_windows = () => [win("5", "firefox.exe", "t")];
  handlers.resize_pip_window = () => {
    throw new Error("pip_window_closed");
  };
  const m = model();
  await m.getState().actions.refresh(false);
  expect(m.getState().selectedHwnd).toBe("5");
  expect(JSON.parse(storage.getItem(pipMemoryKey)!).width).toBe(640);
  expect(logs).toEqual(["failed to restore PiP size: pip_window_closed"]);
  expect(notices).toEqual([["error", "That PiP window is no longer open."]]);
});

test("the empty report comes only from the buttons; a failed list keeps the last one", async () => {
  const m = model();
  await m.getState().actions.refresh(false);
  expect(notices).toEqual([]);
  await m.getState().actions.refresh(true);
  expect(notices).toEqual([["warning", "No Picture-in-Picture windows found. Open a PiP popup, then click Refresh."]]);
  handlers.list_pip_windows = () => [win("5", "vlc.exe", "v")];
  await m.getState().actions.refresh(true);
  handlers.list_pip_windows = () => {
    throw new Error("access denied by the broker");
  };
  await m.getState().actions.refresh(true);
  expect(m.getState().windows.map((w) => w.hwnd)).toEqual(["5"]);
  expect(logs).toEqual(["failed to list PiP windows: access denied by the broker"]);
  expect(notices.at(-1)).toEqual(["error", "Could not list windows."]);
});

test("a refresh answer after a local change or a newer refresh is dropped", async () => {
  const m = model();
  handlers.list_pip_windows = () => [win("1", "a.exe", "a"), win("2", "b.exe", "b")];
  await m.getState().actions.refresh(false);
  const late = deferred<PipWindowInfo[]>();
  handlers.list_pip_windows = () => late.promise;
  const pending = m.getState().actions.refresh(true);
  m.getState().actions.choose("2");
  late.resolve([]);
  await pending;
  expect(m.getState().windows.map((w) => w.hwnd)).toEqual(["1", "2"]);
  expect(m.getState().selectedHwnd).toBe("2");
  expect(notices).toEqual([]);

  const first = deferred<PipWindowInfo[]>();
  handlers.list_pip_windows = () => first.promise;
  const older = m.getState().actions.refresh(false);
  handlers.list_pip_windows = () => [win("3", "c.exe", "c")];
  await m.getState().actions.refresh(false);
  first.resolve([win("9", "z.exe", "z")]);
  await older;
  expect(m.getState().windows.map((w) => w.hwnd)).toEqual(["3"]);
});

describe("resizing", () => {
  async function withWindow(width: number, height: number) {
    handlers.list_pip_windows = () => [win("7", "firefox.exe", "Picture-in-Picture", { width, height })];
    const m = model();
    await m.getState().actions.refresh(false);
    return m;
  }

  test.each([
    ["scaling a 16:9 window to 1920", 480, 270, (m: PipStore) => m.getState().actions.scaleWidth(1920), [1920, 1080]],
    [
      "scaling a 4:3 window to 1920 (height clamped from 1440)",
      640,
      480,
      (m: PipStore) => m.getState().actions.scaleWidth(1920),
      [1920, 1080],
    ],
    ["scaling to 100", 480, 270, (m: PipStore) => m.getState().actions.scaleWidth(100), [160, 90]],
    ["typing a width of 100", 480, 270, (m: PipStore) => m.getState().actions.setWidth(100), [160, 270]],
    ["typing a height of 300.4", 640, 360, (m: PipStore) => m.getState().actions.setHeight(300.4), [640, 300]],
  ] as const)("%s", async (_, w, h, change, [width, height]) => {
    const m = await withWindow(w, h);
    change(m);
    expect([m.getState().width, m.getState().height]).toEqual([width, height]);
  });

  test("a drag sends one resize 120 ms after its last step; the answer is shown and remembered", async () => {
    const m = await withWindow(480, 270);
    for (const w of [500, 520, 540, 640]) {
      m.getState().actions.scaleWidth(w);
      await clock.advance(50);
    }
    expect(sent("resize_pip_window")).toEqual([]);
    expect([m.getState().width, m.getState().height]).toEqual([640, 360]);
    await clock.advance(69);
    expect(sent("resize_pip_window")).toEqual([]);
    await clock.advance(1);
    expect(sent("resize_pip_window")).toEqual([{ hwnd: "7", width: 640, height: 360 }]);
    expect(JSON.parse(storage.getItem(pipMemoryKey)!)).toMatchObject({ width: 640, height: 360 });
    expect(m.getState().windows[0]).toMatchObject({ width: 640, height: 360 });
  });

  test("without a selection the size shows but nothing is sent; a failure is logged and shown", async () => {
    const empty = model();
    empty.getState().actions.setWidth(800);
    await clock.advance(500);
    expect(empty.getState().width).toBe(800);
    expect(sizeControlsDisabled(empty.getState())).toBe(true);
    expect(sent("resize_pip_window")).toEqual([]);

    const m = await withWindow(480, 270);
    handlers.resize_pip_window = () => {
      throw new Error("SetWindowPos failed");
    };
    m.getState().actions.setHeight(300);
    await clock.advance(120);
    expect(logs).toEqual(["failed to resize PiP window: SetWindowPos failed"]);
    expect(notices).toEqual([["error", "Could not resize the PiP window."]]);
  });

  test("choosing another window cancels the pending resize", async () => {
    handlers.list_pip_windows = () => [win("7", "a.exe", "a"), win("8", "b.exe", "b")];
    const m = model();
    await m.getState().actions.refresh(false);
    m.getState().actions.setWidth(900);
    m.getState().actions.choose("8");
    await clock.advance(500);
    expect(sent("resize_pip_window")).toEqual([]);
    expect(m.getState().width).toBe(480);
  });
});

describe("the click-through toggle", () => {
  test("without a selection it says so and calls nothing", async () => {
    const m = model();
    await m.getState().actions.toggleClickThrough();
    expect(calls).toEqual([]);
    expect(notices).toEqual([["warning", "Select a Picture-in-Picture window first."]]);
  });

  test("on with the selected handle, off without one; busy while a call runs; the answer is the status", async () => {
    handlers.list_pip_windows = () => [win("18446744073709551615", "firefox.exe", "Picture-in-Picture")];
    const m = model();
    await m.getState().actions.refresh(false);
    const answer = deferred();
    handlers.enable_pip_click_through = () => answer.promise;
    const running = m.getState().actions.toggleClickThrough();
    expect(m.getState().busy).toBe(true);
    expect(sizeControlsDisabled(m.getState())).toBe(true);
    await m.getState().actions.toggleClickThrough();
    answer.resolve({ enabled: true, display: "firefox.exe" });
    await running;
    expect(m.getState()).toMatchObject({ busy: false, status: { enabled: true, display: "firefox.exe" } });
    expect(sent("enable_pip_click_through")).toEqual([{ hwnd: "18446744073709551615" }]);

    handlers.disable_pip_click_through = () => {
      throw new Error("pip_state_busy");
    };
    await m.getState().actions.toggleClickThrough();
    expect(m.getState()).toMatchObject({ busy: false, status: { enabled: true } });
    expect(notices).toEqual([["error", "PiP click-through is busy. Please try again."]]);
    handlers.disable_pip_click_through = () => ({ enabled: false, display: null });
    await m.getState().actions.toggleClickThrough();
    expect(m.getState().status).toEqual({ enabled: false, display: null });
  });
});

test("closing drops a refresh under way and the pending resize", async () => {
  handlers.list_pip_windows = () => [win("7", "a.exe", "a")];
  const m = model();
  await m.getState().actions.refresh(false);
  const late = deferred<PipWindowInfo[]>();
  handlers.list_pip_windows = () => late.promise;
  m.getState().actions.open();
  m.getState().actions.setWidth(1000);
  m.getState().actions.close();
  late.resolve([win("9", "z.exe", "z")]);
  await clock.advance(500);
  expect(m.getState().windows.map((w) => w.hwnd)).toEqual(["7"]);
  expect(sent("resize_pip_window")).toEqual([]);
});
