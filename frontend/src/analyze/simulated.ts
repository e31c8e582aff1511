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
const ticks = () => Math.round(performance.now() * (ticksPerSecond / 1000));

function publish(backend: SimulatedBackend): void {
  backend.emit("recording_update", Object.fromEntries([...recordings].map(([id, r]) => [id, r.record])), null);
}

function stop(backend: SimulatedBackend, id: string): void {
  const r = recordings.get(id);
  if (!r || r.record.stopped !== null) return;
  r.timers.forEach(clearTimeout);
  r.record = { ...r.record, stopped: ticks(), finished: true, length: Math.max(1, Math.round(((ticks() - Number(r.record.started ?? ticks())) / ticksPerSecond) * 60)) };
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
  recording_statistics: () => {
    throw new Error("statistics: recording not found");
  },
  hardware_statistics: () => {
    throw new Error("statistics: recording not found");
  },
};

export function registerAnalyzeCommands(): void {
  registerSimulatedCommands(commands);
}
