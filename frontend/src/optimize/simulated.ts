// The optimizer's run, scheduler and restart commands of the simulated back-end (outside the
// shell). A run reports ten steps 400 ms apart and stores a report; the scheduler commands edit
// the "optimizer_reports" document the way the back-end does and tell this tab's store. With the
// local-storage key "noRestorePoints" set, a run without `skip_restore_points` finds System Restore off.
import { registerSimulatedCommands, storagePrefix, type SimulatedBackend } from "../shell/simulated/backend";
import { localPrefix } from "../shell/stores/persisted";

const document = "optimizer_reports";
const stepMs = 400;
const steps = [
  "Creating restore point",
  "Applying registry tweaks",
  "Disabling telemetry",
  "Configuring power plan",
  "Adjusting GPU scheduling",
  "Removing selected apps",
  "Configuring services",
  "Configuring scheduled tasks",
  "Verifying tweaks",
  "Writing the report",
];

type Doc = Record<string, unknown>;
const read = (): Doc => {
  try {
    const doc: unknown = JSON.parse(localStorage.getItem(localPrefix + document) ?? "{}");
    return typeof doc === "object" && doc !== null && !Array.isArray(doc) ? (doc as Doc) : {};
  } catch {
    return {};
  }
};
const write = (doc: Doc) => {
  const text = JSON.stringify(doc);
  localStorage.setItem(localPrefix + document, text);
  dispatchEvent(new StorageEvent("storage", { key: localPrefix + document, newValue: text }));
};
const scheduler = (doc: Doc) => {
  const s = (doc.scheduler ?? {}) as Doc;
  return {
    enabled: s.enabled === true,
    cycleHours: typeof s.cycleHours === "number" ? s.cycleHours : 24,
    metadata: {
      lastRanAt: null as string | null,
      nextDueAt: null as string | null,
      lastResult: null as string | null,
      pendingDrift: false,
      ...((s.metadata ?? {}) as Doc),
    },
  };
};
const editScheduler = (edit: (s: ReturnType<typeof scheduler>) => void) => {
  const doc = read();
  const s = scheduler(doc);
  edit(s);
  write({ ...doc, scheduler: s });
};
const hasExpectations = () => {
  const contract = read().verificationContract as { expectations?: unknown[] } | undefined;
  return (contract?.expectations?.length ?? 0) > 0;
};
const nextDue = (hours: number) => new Date(Date.now() + hours * 3_600_000).toISOString();

function storeRun(): void {
  const doc = read();
  const report = {
    sid: "S-1-5-21-1000",
    status: "Completed",
    tweakResults: [
      { tweak: "Hags", status: "Applied" },
      { tweak: "Telemetry", status: "Applied" },
      { tweak: "GameModeDvr", status: "Uncertain" },
    ],
    serviceResults: [
      { name: "DiagTrack", status: "Applied", expectedStartupType: "Disabled", actualStartupType: "Disabled" },
      { name: "SysMain", status: "Failed", expectedStartupType: "Disabled", actualStartupType: "Auto" },
    ],
    taskResults: [
      {
        name: "\\Microsoft\\Windows\\Application Experience\\ProgramDataUpdater",
        status: "Applied",
        expectedEnabled: false,
        actualEnabled: false,
      },
    ],
    debloatResults: ["Microsoft.BingNews"],
    applicationDiagnostics: [],
    runtimeMetadata: { reportID: crypto.randomUUID(), timestamp: new Date().toISOString(), runtime: 4.2 },
  };
  const reports = Array.isArray(doc.reports) ? doc.reports : [];
  write({
    ...doc,
    reports: [report, ...reports].slice(0, 20),
    verificationContract: { expectations: [{ kind: "Registry" }] },
  });
}

function run(b: SimulatedBackend): void {
  steps.forEach((line, i) =>
    setTimeout(
      () => {
        b.emit("optimizer_details", line, null);
        b.emit("optimizer_progress", [10, false], null);
        if (i === steps.length - 1) {
          storeRun();
          setTimeout(() => b.emit("optimizer_progress", [0, true], null), stepMs);
        }
      },
      (i + 1) * stepMs,
    ),
  );
}

export function registerOptimizerCommands(): void {
  registerSimulatedCommands({
    optimizer_action: (args, b, next) => {
      if (args.action === "run_optimizer") {
        const config = (args.config ?? {}) as Doc;
        if (config.skip_restore_points !== true && localStorage.getItem(`${storagePrefix}noRestorePoints`) !== null) {
          setTimeout(
            () =>
              b.emit(
                "optimizer_failed",
                {
                  operation: "run_optimizer",
                  message_id: "ERROR_RESTORE_POINTS_UNAVAILABLE",
                  technical_details: "restore_points_unavailable",
                  severity: "Transient",
                  run_id: null,
                },
                null,
              ),
            20,
          );
        } else run(b);
        return null;
      }
      return next();
    },
    get_system_boot_time: () => new Date(Date.now() - 3_600_000).toISOString(),
    restart_system: () => null,
    abort_system_restart: () => null,
    enable_optimizer_scheduler: () => {
      if (!hasExpectations()) throw new Error("optimizer scheduler requires a completed optimizer run");
      editScheduler((s) => {
        s.enabled = true;
        s.metadata.nextDueAt = nextDue(s.cycleHours);
      });
      return null;
    },
    disable_optimizer_scheduler: () => {
      editScheduler((s) => {
        s.enabled = false;
        s.metadata.nextDueAt = null;
      });
      return null;
    },
    update_optimizer_scheduler_frequency: (args) => {
      const hours = args.cycleHours;
      if (!Number.isInteger(hours) || (hours as number) < 1 || (hours as number) > 8760)
        throw new Error(`cycle hours must be between 1 and 8760 (one year), got ${String(hours)}`);
      editScheduler((s) => {
        s.cycleHours = hours as number;
      });
      return null;
    },
    run_optimizer_scheduler_now: () => {
      if (!hasExpectations()) throw new Error("optimizer scheduler requires a completed optimizer run");
      setTimeout(
        () =>
          editScheduler((s) => {
            s.metadata.lastRanAt = new Date().toISOString();
            s.metadata.lastResult = "NoDriftDetected";
            s.metadata.nextDueAt = nextDue(s.cycleHours);
          }),
        1500,
      );
      return null;
    },
    acknowledge_optimizer_scheduler_drift: () => {
      editScheduler((s) => {
        s.metadata.pendingDrift = false;
      });
      return null;
    },
  });
}
