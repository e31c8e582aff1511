// The action-run commands of the simulated back-end (outside the shell): one run at a time, each
// stage advancing every 400 ms and announced as "action_runs_changed"; a second start while one
// runs is refused with "Action already active". Disk cleanup frees 1.5 GB; system-file
// verification ends verified. A number under `storagePrefix` + "action_step_ms" replaces the 400 ms
// (a test that needs a run to last).
import type { ActionOutcome, ActionRegistry, ActionRun, ActionStage } from "../../contract/optimizer";
import { registerSimulatedCommands, storagePrefix, type SimulatedBackend } from "../../shell/simulated/backend";

const stepMs = (): number => {
  const override = Number(globalThis.localStorage?.getItem(`${storagePrefix}action_step_ms`));
  return override > 0 ? override : 400;
};
const plans: Record<string, ActionStage[]> = {
  disk_cleanup: ["cleanup_handlers"],
  run_file_verifier: ["system_file_scan", "component_store_analysis", "component_store_health_check"],
  install_redistributables: ["redistributable_download", "redistributable_install"],
};
const outcomes: Record<string, ActionOutcome> = {
  disk_cleanup: { kind: "disk_cleanup", freed_bytes: 1536 * 1024 * 1024 },
  run_file_verifier: { kind: "file_verifier", result: { status: "verified" } },
};

let registry: ActionRegistry = { version: 1, active: null, settled: null };

function publish(backend: SimulatedBackend, change: Partial<ActionRegistry>): void {
  registry = { ...registry, ...change, version: registry.version + 1 };
  backend.emit("action_runs_changed", registry, null);
}

function start(args: Record<string, unknown>, backend: SimulatedBackend): null {
  if (registry.active) throw new Error("Action already active");
  const operation = String(args.action ?? "");
  const stages = plans[operation] ?? [];
  const run: ActionRun = {
    operation,
    run_id: String(args.runId ?? ""),
    status: "running",
    progress: 0,
    stage: stages[0] ?? null,
    outcome: null,
    failure: null,
  };
  publish(backend, { active: run });
  const steps = Math.max(1, stages.length) * 4;
  let step = 0;
  const timer = setInterval(() => {
    step += 1;
    if (step >= steps) {
      clearInterval(timer);
      const done: ActionRun = {
        ...run,
        status: "succeeded",
        progress: 100,
        stage: null,
        outcome: outcomes[operation] ?? null,
      };
      publish(backend, { active: null, settled: done });
      return;
    }
    const current = { ...run, progress: (step / steps) * 100, stage: stages[Math.floor(step / 4)] ?? null };
    publish(backend, { active: current });
  }, stepMs());
  return null;
}

export function registerActionRunCommands(): void {
  registerSimulatedCommands({
    get_action_runs: () => registry,
    health_action: (args, backend) => start(args, backend),
    acknowledge_action_run: (args, backend) => {
      if (registry.settled && registry.settled.run_id === args.runId) publish(backend, { settled: null });
      return null;
    },
  });
}
