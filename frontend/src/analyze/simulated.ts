// The frame analyzer and capture hotkey commands of the simulated back-end (outside the shell).
// Recordings live for the page's life: a capture starts after its delay and stops by itself
// when its time is up (an open-ended one when stopped). "notepad.exe", the two games of the
// live boost scenario and the ids 1-65535 count as running processes; the hotkey check refuses
// the reserved shortcuts the back-end refuses and "F13".
import { registerSimulatedCommands, type SimulatedBackend } from "../shell/simulated/backend";
import type { SimulatedCommand } from "../shell/simulated/backend";

interface Simulated {
  record: Record<string, unknown>;
  timers: ReturnType<typeof setTimeout>[];
}

const recordings = new Map<string, Simulated>();
const running = new Set(["notepad.exe", "blackdesert64.exe", "cs2.exe"]);
const ticksPerSecond = 10_000_000;
// Longer than the card's slowest tick, so its last count is always shown.
const finishMs = 2500;
const simulatedFps = 60;
// A steady 60 fps with a slow wave and a spike every 7 s.
const frameTimeAt = (t: number) =>
  1000 / simulatedFps + 1.2 * Math.sin(t * 1.7) + (Math.floor(t * 10) % 70 === 0 ? 9 : 0);
// A capture's figures scaled to its average (60 fps unless the record says otherwise).
const simulatedStatistics = (useFps: boolean, average = simulatedFps) => {
  const fps = {
    p99: 71,
    p95: 66,
    avg: 60,
    median: 60,
    p5: 55,
    p1: 52,
    one_percent_avg: 50,
    one_percent_integral: 51,
    p0dot2: 41,
    p0dot1: 38,
    zero_dot_two_percent_avg: 39,
    zero_dot_two_percent_integral: 40,
    zero_dot_one_percent_avg: 37,
    zero_dot_one_percent_integral: 37,
    min: 35,
    max: 78,
  };
  const values = Object.fromEntries(
    Object.entries(fps).map(([k, v]) => [k, useFps ? (v * average) / 60 : (1000 * 60) / (v * average)]),
  );
  return {
    ...values,
    samples: 600,
    variance: [590, 8, 2, 0, 0],
    stuttering_data: {
      smooth_percent: 97.5,
      low_percent: 2,
      stuttering_percent: 0.5,
      smooth_total: 585,
      low_total: 12,
      stuttering_total: 3,
    },
  };
};
const ticks = () => Math.round(performance.now() * (ticksPerSecond / 1000));

function publish(backend: SimulatedBackend): void {
  backend.emit("recording_update", Object.fromEntries([...recordings].map(([id, r]) => [id, r.record])), null);
}

function stop(backend: SimulatedBackend, id: string): void {
  const r = recordings.get(id);
  if (!r || r.record.stopped !== null) return;
  r.timers.forEach(clearTimeout);
  r.record = {
    ...r.record,
    stopped: ticks(),
    finished: true,
    averaged_cpu_fps: simulatedFps,
    length: Math.max(1, Math.round(((ticks() - Number(r.record.started ?? ticks())) / ticksPerSecond) * simulatedFps)),
  };
  publish(backend);
}

function known(id: unknown): Simulated {
  const r = typeof id === "string" ? recordings.get(id) : undefined;
  if (!r) throw new Error("invalid recording id");
  return r;
}

const commands: Record<string, SimulatedCommand> = {
  register_hotkey: () => null,
  unregister_hotkey: () => null,
  validate_hotkey: (args) => {
    if (args.hotkey === "F13") throw new Error("unsupported_key");
    return null;
  },
  update_recordings: (_, backend) => publish(backend),
  list_saved_recordings: () => [],
  load_recording: (args) => void known(args.id),
  validate_process_name: (args) => running.has(String(args.name).toLowerCase()),
  validate_pid: (args) => typeof args.pid === "number" && args.pid >= 1 && args.pid <= 65535,
  create_recording: (args) => {
    const filter = (args.filter ?? {}) as { Name?: string; Pid?: number };
    const id = crypto.randomUUID();
    const executable = filter.Name ?? `process-${filter.Pid}`;
    recordings.set(id, {
      timers: [],
      record: {
        started: null,
        stopped: null,
        qpc_frequency: ticksPerSecond,
        finished: false,
        details_only: false,
        duration: Number(args.duration ?? 0),
        length: 0,
        averaged_cpu_fps: null,
        title: executable.replace(/\.exe$/i, ""),
        executable,
        pid: filter.Pid ?? 4242,
        process_filter: filter,
        timestamp: Math.floor(Date.now() / 1000),
        icon: null,
        boost_summary: null,
        time_away_seconds: 0,
        away_ranges: [],
      },
    });
    return id;
  },
  start_recording: (args, backend) => {
    const id = String(args.id);
    const r = known(id);
    const delayMs = Number(args.delay ?? 0) * 1000;
    r.record = { ...r.record, started: ticks() + delayMs * (ticksPerSecond / 1000) };
    publish(backend);
    const duration = Number(r.record.duration ?? 0);
    // The capture ends its time, then writes its frames out before it reports the stop.
    if (duration > 0) r.timers.push(setTimeout(() => stop(backend, id), delayMs + duration * 1000 + finishMs));
    return null;
  },
  stop_recording: (args, backend) => {
    known(args.id);
    stop(backend, String(args.id));
    return null;
  },
  delete_recording: (args, backend) => {
    known(args.id).timers.forEach(clearTimeout);
    recordings.delete(String(args.id));
    publish(backend);
    return null;
  },
  recording_statistics: (args) => {
    if (known(args.id).record.stopped === null) throw new Error("statistics: recording not found");
    const r = known(args.id).record;
    return simulatedStatistics(args.useFps === true, Number(r.averaged_cpu_fps ?? simulatedFps));
  },
  hardware_statistics: (args) => {
    known(args.id);
    return {
      "CPU Load": { min: 21.5, max: 64.2, avg: 38.7 },
      "CPU Frequency": { min: 3600, max: 4950, avg: 4420.5 },
      "CPU Temperature": { min: 52, max: 71.5, avg: 63.2 },
      "GPU Load": { min: 71, max: 99, avg: 92.4 },
      "GPU Temperature": { min: 61, max: 78, avg: 72.8 },
      "GPU VRAM Load": { min: 3.9, max: 4.6, avg: 4.2 },
      "RAM Load": { min: 41, max: 44.5, avg: 42.6 },
    };
  },
  frame_chart: (args, backend) => {
    const r = known(args.id).record;
    const length = (Number(r.stopped) - Number(r.started)) / ticksPerSecond;
    const min = Math.max(0, Number(args.min));
    const max = Math.min(length, Number(args.max));
    // The curve is drawn at any density asked.
    const n = Math.max(2, Number(args.numPoints));
    const points = Array.from({ length: n }, (_, i) => {
      const seconds = min + ((max - min) * i) / (n - 1);
      return { seconds, frametime: frameTimeAt(seconds) };
    });
    backend.emit(`${String(args.id)}-frame-chart`, { requestId: args.requestId, points }, null);
    return null;
  },
  set_recording_title: (args, backend) => {
    const r = known(args.id);
    const title = String(args.title ?? "").trim();
    r.record = { ...r.record, title: title === "" ? String(r.record.executable ?? "").replace(/\.exe$/i, "") : title };
    publish(backend);
    return null;
  },
  save_recording: (args) => {
    known(args.id);
    if (!/\.[^\\/.]+$/.test(String(args.path ?? ""))) throw new Error("no extension");
    return null;
  },
};

// "?mock_recordings=N" starts the page with N finished 10 s captures, an hour apart.
function seedRecordings(): void {
  const n =
    typeof location !== "undefined" ? Number(new URLSearchParams(location.search).get("mock_recordings") ?? 0) : 0;
  const games = ["cs2.exe", "blackdesert64.exe", "notepad.exe"];
  for (let i = 0; i < Math.min(n, 50); i++) {
    const executable = games[i % games.length]!;
    recordings.set(`00000000-0000-4000-8000-${String(i + 1).padStart(12, "0")}`, {
      timers: [],
      record: {
        started: 0,
        stopped: 10 * ticksPerSecond,
        qpc_frequency: ticksPerSecond,
        finished: true,
        details_only: false,
        duration: 10 * ticksPerSecond,
        length: 600,
        averaged_cpu_fps: 60 + 24 * i,
        title: executable.replace(/\.exe$/i, ""),
        executable,
        pid: 4242 + i,
        process_filter: { Name: executable },
        timestamp: Math.floor(Date.now() / 1000) - 3600 * (n - i),
        icon: null,
        boost_summary: {
          total_frames: 600,
          boosted_frames: 600 - 40 * i,
          degraded_frames: 6 * i,
          unknown_frames: 3 * i,
          mixed_profiles: i === 2,
          profile: { source: "vexa_recommended", mask_kind: "cpu_set" },
        },
        time_away_seconds: 0,
        away_ranges: [],
      },
    });
  }
}

export function registerAnalyzeCommands(): void {
  seedRecordings();
  registerSimulatedCommands(commands);
}
