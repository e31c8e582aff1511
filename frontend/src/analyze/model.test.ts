import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { ScriptedBridge } from "../live-boost/runtime/scriptedBridge";
import { AnalyzeModel, type AnalyzeInputs } from "./model";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const flush = () => vi.advanceTimersByTimeAsync(0);

const game = { title: "Quake III", creation_time: null };

function setup(inputs: Partial<AnalyzeInputs> = {}) {
  const bridge = new ScriptedBridge()
    .answer("update_recordings", () => null)
    .answer("list_saved_recordings", () => [])
    .answer("create_recording", () => "new-id")
    .answer("start_recording", () => null)
    .answer("stop_recording", () => null)
    .answer("delete_recording", () => null)
    .answer("validate_process_name", () => true)
    .answer("validate_pid", () => true);
  const errors: string[] = [];
  const timers: { ms: number; run(): void }[] = [];
  const model = new AnalyzeModel(bridge, {
    emitError: (t) => void errors.push(t),
    setTimer: (ms, run) => {
      timers.push({ ms, run });
      return () => {};
    },
  });
  const optimistic: (string | null)[] = [];
  model.setInputs({
    games: { "quake3.exe": game },
    selectedGame: ["quake3.exe", game],
    captureTime: 5,
    captureDelay: 1,
    activeRecordingId: null,
    setOptimisticActiveRecordingId: (id) => void optimistic.push(id),
    ...inputs,
  });
  const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { bridge, model, errors, timers, optimistic, sent };
}

test("mount asks for the list and loads the details of every saved recording; failures are logged with the command", async () => {
  const { bridge, model, sent, timers } = setup();
  bridge.answer("list_saved_recordings", () => ["a", "b"]);
  bridge.answer("load_recording", ({ id }) => {
    if (id === "b") throw new Error("invalid recording id");
    return null;
  });
  model.mount();
  await flush();
  expect(sent("update_recordings")).toHaveLength(1);
  expect(sent("load_recording")).toEqual([
    { id: "a", detailsOnly: true },
    { id: "b", detailsOnly: true },
  ]);
  expect(bridge.log).toEqual([expect.stringContaining('invoke("load_recording") failed: Error: invalid recording id')]);
  expect(model.snapshot().initialLoading).toBe(true);
  expect(timers.map((t) => t.ms)).toEqual([2000]);
  timers[0]!.run();
  expect(model.snapshot().initialLoading).toBe(false);
});

test("a play with the selected game creates and starts it, reports it as active and selects it", async () => {
  const { model, sent, optimistic } = setup();
  await model.startRecording();
  expect(sent("create_recording")).toEqual([{ filter: { Name: "quake3.exe" }, duration: 5 }]);
  expect(sent("start_recording")).toEqual([{ id: "new-id", delay: 1 }]);
  expect(optimistic).toEqual(["new-id"]);
  expect(model.snapshot().primaryRecordings).toEqual(["new-id"]);
  expect(model.snapshot().recordings.get("new-id")).toMatchObject({
    stopped: null,
    length: 0,
    details_only: false,
    title: null,
  });
});

test.each([
  ["notepad", "validate_process_name", { name: "notepad.exe" }, { Name: "notepad.exe" }],
  [" 1234 ", "validate_pid", { pid: 1234 }, { Pid: 1234 }],
])("the field %j is checked with %s before the capture", async (text, check, args, filter) => {
  const { model, sent } = setup({ selectedGame: null });
  model.setManualInput(text);
  await model.startRecording();
  expect(sent(check)).toEqual([args]);
  expect(sent("create_recording")).toEqual([{ filter, duration: 5 }]);
});

test("a name that does not run marks the field and says so; typing clears the mark", async () => {
  const { bridge, model, errors, sent } = setup();
  bridge.answer("validate_process_name", () => false);
  model.setManualInput("nosuch");
  await model.startRecording();
  expect(errors).toEqual(["Process 'nosuch.exe' not found or not running"]);
  expect(model.snapshot().invalidInput).toBe(true);
  expect(sent("create_recording")).toEqual([]);
  model.setManualInput("nosuch2");
  expect(model.snapshot().invalidInput).toBe(false);
  bridge.answer("validate_pid", () => false);
  model.setManualInput("77");
  await model.startRecording();
  expect(errors.at(-1)).toBe("Process with PID 77 not found or not running");
});

test.each([
  ["nothing chosen", { selectedGame: null }, "Please select a game to start a recording"],
  [
    "the selected game is gone",
    { games: {} },
    "Selected game is no longer active. Please select a game to start a recording",
  ],
])("%s: the start explains why and sends nothing", async (_, inputs, text) => {
  const { model, errors, sent } = setup(inputs);
  await model.startRecording();
  expect(errors).toEqual([text]);
  expect(sent("create_recording")).toEqual([]);
});

test("a second start while one runs does nothing; a failed start clears the active id and is passed on", async () => {
  const { bridge, model, sent, optimistic } = setup();
  bridge.answers.delete("create_recording");
  const first = model.startRecording();
  await model.startRecording();
  await flush();
  expect(sent("create_recording")).toHaveLength(1);
  bridge.take("create_recording").resolve("id-1");
  bridge.answer("start_recording", () => {
    throw new Error("service not connected");
  });
  await expect(first).rejects.toThrow("service not connected");
  expect(optimistic.at(-1)).toBeNull();
  await expect(model.createRecording({})).rejects.toThrow("Either processName or pid must be provided");
});

test("a start while recording stops the active one instead", async () => {
  const { model, sent, optimistic } = setup({ activeRecordingId: "r1" });
  await model.startRecording();
  expect(sent("stop_recording")).toEqual([{ id: "r1" }]);
  expect(sent("create_recording")).toEqual([]);
  expect(optimistic).toEqual([null]);
});

const update = {
  old: { timestamp: 1, stopped: 5 },
  mid: { timestamp: 2, stopped: 6 },
  new: { timestamp: 3, stopped: 7 },
  live: { timestamp: 0, stopped: null },
};

test("deleting the selected recording selects the newest remaining one; a running one is refused", async () => {
  const { model, sent } = setup();
  model.onRecordingUpdate(update);
  expect([...model.snapshot().recordings.keys()]).toEqual(["live", "old", "mid", "new"]);
  expect(model.snapshot().primaryRecordings).toEqual(["new"]);
  await model.deleteRecording("new");
  expect(sent("delete_recording")).toEqual([{ id: "new" }]);
  expect(model.snapshot().primaryRecordings).toEqual(["mid"]);
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await model.deleteRecording("live");
  expect(error).toHaveBeenCalledWith("Please stop your recording before deleting it");
  expect(sent("delete_recording")).toHaveLength(1);
  error.mockRestore();
});

test("an update keeps the selected ids that remain, else selects the newest", () => {
  const { model } = setup();
  model.onRecordingUpdate(update);
  model.setPrimaryRecordings(["old", "mid"]);
  model.onRecordingUpdate({ mid: update.mid, new: update.new });
  expect(model.snapshot().primaryRecordings).toEqual(["mid"]);
  model.onRecordingUpdate({ old: update.old, new: update.new });
  expect(model.snapshot().primaryRecordings).toEqual(["new"]);
  model.onRecordingUpdate({});
  expect(model.snapshot().primaryRecordings).toEqual([]);
});

test("statistics failures are logged and answer null", async () => {
  const { bridge, model } = setup();
  bridge.answer("recording_statistics", () => {
    throw new Error("statistics: recording not found");
  });
  bridge.answer("hardware_statistics", () => {
    throw new Error("statistics: task failed");
  });
  expect(await model.getRecordingStatistics("x")).toBeNull();
  expect(await model.getSensorStatistics("x")).toBeNull();
  expect(bridge.log).toEqual([
    "Failed to get recording statistics: statistics: recording not found",
    "Failed to get sensor statistics: statistics: task failed",
  ]);
  bridge.answer("recording_statistics", (args) => args);
  expect(await model.getRecordingStatistics("x")).toEqual({ id: "x", useFps: true });
});

test("hydration loads a details-only recording once at a time, logs a failure, and forgets it when it goes back to its details", async () => {
  const { bridge, model, sent } = setup();
  let release: () => void = () => {};
  let fail = false;
  bridge.answer("load_recording", () => {
    if (fail) throw new Error("service not connected");
    return new Promise<null>((r) => (release = () => r(null)));
  });
  const saved = { a: { details_only: true, stopped: 2, timestamp: 1 } };
  model.onRecordingUpdate(saved);
  void model.hydrate("a");
  void model.hydrate("a");
  await flush();
  expect(sent("load_recording")).toEqual([{ id: "a", detailsOnly: false }]);
  expect(model.snapshot().hydrating.has("a")).toBe(true);
  expect(model.isLoadedInFull("a")).toBe(false);
  release();
  await flush();
  expect(model.snapshot().hydrated.has("a")).toBe(true);
  // The frame data counts once the back-end reports the recording in full.
  expect(model.isLoadedInFull("a")).toBe(false);
  model.onRecordingUpdate({ a: { ...saved.a, details_only: false } });
  expect(model.isLoadedInFull("a")).toBe(true);
  model.onRecordingUpdate(saved);
  expect(model.snapshot().hydrated.has("a")).toBe(false);
  fail = true;
  await model.hydrate("a");
  expect(bridge.log).toEqual(["Failed to hydrate recording a: service not connected"]);
  expect(model.snapshot().hydrating.size).toBe(0);
  // A failed hydration is not repeated.
  await model.hydrate("a");
  expect(sent("load_recording")).toHaveLength(2);
});
