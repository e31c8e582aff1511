import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { ScriptedBridge } from "../live-boost/runtime/scriptedBridge";
import { CaptureHotkeyController, soundFiles } from "./captureHotkey";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const flush = () => vi.advanceTimersByTimeAsync(0);

function setup(sound = "ding", keybind = "F11") {
  const bridge = new ScriptedBridge()
    .answer("register_hotkey", () => null)
    .answer("unregister_hotkey", () => null)
    .answer("stop_recording", () => null);
  const played: string[] = [];
  const errors: string[] = [];
  let clock = 1000;
  const effects = {
    now: () => clock,
    play: async (src: string) => void played.push(src),
    emitError: (t: string) => void errors.push(t),
  };
  const c = new CaptureHotkeyController(bridge, effects, { keybind, sound });
  const hotkeyCalls = () =>
    bridge.calls
      .filter((x) => x.cmd.endsWith("_hotkey"))
      .map((x) => (x.cmd === "register_hotkey" ? `register ${x.args.hotkey}` : "unregister"));
  return { bridge, c, played, errors, hotkeyCalls, tick: (ms: number) => (clock += ms) };
}

const running = (id: string, timestamp = 1) => ({ [id]: { stopped: null, timestamp } });
const stopped = (id: string) => ({ [id]: { stopped: 99, timestamp: 1 } });

test.each([
  ["ding", { start: "/ding.mp3", end: "/ding.mp3" }],
  ["  Voice ", { start: "/startVoice.mp3", end: "/endVoice.mp3" }],
  ["none", null],
  ["bell", null],
])("sound setting %j plays %j", (setting, files) => {
  expect(soundFiles(setting)).toEqual(files);
});

test("the first update never plays; later a start and an end each play once", async () => {
  const { bridge, c, played } = setup(" VOICE ");
  c.mount();
  await flush();
  bridge.send("recording_update", running("r1"));
  expect(played).toEqual([]);
  bridge.send("recording_update", stopped("r1"));
  bridge.send("recording_update", running("r2", 2));
  bridge.send("recording_update", running("r2", 2));
  expect(played).toEqual(["/endVoice.mp3", "/startVoice.mp3"]);
});

test("no start handler and nothing recording: unregistered; a handler registers; suspension unregisters until resumed", async () => {
  const { c, hotkeyCalls } = setup();
  c.mount();
  await c.settled();
  expect(hotkeyCalls()).toEqual(["unregister"]);
  c.setStartCaptureHandler(async () => {});
  await c.settled();
  c.suspendHotkey();
  c.suspendHotkey();
  c.resumeHotkey();
  await c.settled();
  expect(hotkeyCalls()).toEqual(["unregister", "register F11", "unregister"]);
  c.resumeHotkey();
  c.setOptions("F9", "ding");
  await c.settled();
  expect(hotkeyCalls().slice(3)).toEqual(["register F11", "register F9"]);
  c.unmount();
  await c.settled();
  expect(hotkeyCalls().at(-1)).toBe("unregister");
});

test("closing the page during a recording keeps the hotkey until the recording ends", async () => {
  const { bridge, c, hotkeyCalls } = setup();
  c.mount();
  c.setStartCaptureHandler(async () => {});
  bridge.send("recording_update", running("r1"));
  c.setStartCaptureHandler(null);
  await c.settled();
  expect(hotkeyCalls().at(-1)).toBe("register F11");
  bridge.send("recording_update", stopped("r1"));
  await c.settled();
  expect(hotkeyCalls().at(-1)).toBe("unregister");
});

test("a refused registration is stored, emitted and cleared by the next success", async () => {
  const { bridge, c, errors } = setup();
  bridge.answer("register_hotkey", () => {
    throw new Error("reserved_shortcut");
  });
  c.mount();
  c.setStartCaptureHandler(async () => {});
  await c.settled();
  const text = "This shortcut is reserved. Please choose a different key combination";
  expect(c.snapshot().hotkeyRegistrationErrorMessage).toBe(text);
  expect(errors).toEqual([text]);
  expect(bridge.log.some((l) => l.includes("register_hotkey failed: reserved_shortcut"))).toBe(true);
  bridge.answer("register_hotkey", () => null);
  c.setOptions("F9", "ding");
  await c.settled();
  expect(c.snapshot().hotkeyRegistrationErrorMessage).toBeNull();
});

test("two presses during one handling start one recording; a press while recording stops it", async () => {
  const { bridge, c } = setup();
  c.mount();
  let starts = 0;
  let finish: () => void = () => {};
  c.setStartCaptureHandler(() => {
    starts++;
    return new Promise<void>((r) => (finish = r));
  });
  const first = c.press();
  void c.press();
  finish();
  await first;
  expect(starts).toBe(1);
  c.setOptimisticActiveRecordingId("r1");
  await c.press();
  expect(bridge.calls.filter((x) => x.cmd === "stop_recording").map((x) => x.args)).toEqual([{ id: "r1" }]);
  expect(c.snapshot().activeRecordingId).toBeNull();
});

test("the optimistic id stays until the back-end reports it or its record stops; start time follows the active id", async () => {
  const { bridge, c, tick } = setup();
  c.mount();
  bridge.send("recording_update", {});
  c.setOptimisticActiveRecordingId("r1");
  expect(c.snapshot()).toMatchObject({ activeRecordingId: "r1", activeRecordingStartedAt: 1000 });
  tick(500);
  bridge.send("recording_update", { r1: { stopped: null, timestamp: 1 }, r0: { stopped: null, timestamp: 5 } });
  // r0 is the back-end's active one; r1 still runs, so the optimistic id holds.
  expect(c.snapshot()).toMatchObject({ activeRecordingId: "r1", activeRecordingStartedAt: 1000 });
  bridge.send("recording_update", { r1: { stopped: 7, timestamp: 1 }, r0: { stopped: null, timestamp: 5 } });
  expect(c.snapshot()).toMatchObject({ activeRecordingId: "r0", activeRecordingStartedAt: 1500 });
  c.setOptimisticActiveRecordingId("r0");
  bridge.send("recording_update", running("r0", 5));
  bridge.send("recording_update", {});
  expect(c.snapshot()).toMatchObject({ activeRecordingId: null, activeRecordingStartedAt: null });
});
