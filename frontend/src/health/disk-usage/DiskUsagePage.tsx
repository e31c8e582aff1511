"use client";
// The disk usage page (/health/disk-usage): pick a fixed drive, scan it and see what uses its
// space. Nothing is deleted here; folders and files can be shown in File Explorer.
import { Alert, Button, Menu, Progress, Skeleton } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { useRouter } from "next/navigation";
import { useEffect, useMemo, useState, useSyncExternalStore, type KeyboardEvent, type MouseEvent } from "react";
import type { DiskUsageScan } from "../../contract/disk_usage";
import { shellBridge } from "../../shell/bridge/bridge";
import { useNativeWindowVisible } from "../../shell/bridge/nativeVisibility";
import { Icon } from "../../shell/kit/icons";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { HealthAreaLayout } from "../HealthAreaLayout";
import { CategoryBar } from "./CategoryBar";
import { Details } from "./Details";
import { FolderSection } from "./FolderSection";
import { formatDriveTotal, relativeTime } from "./format";
import {
  bridgeDeps,
  DiskUsageController,
  showsFirstScanDialog,
  type DiskUsageDrive,
  type Notice,
  type PageState,
  type ScanSummary,
} from "./pageState";
import { rootDisplayName, scanTree } from "./tree";
import css from "./diskUsage.module.css";

export const lastScannedRefreshMs = 30000;

function notify(notice: Notice): void {
  const { text, ...values } = notice;
  notifications.show({
    color: text === "duScanUnsaved" || text === "duFinishedUnsaved" ? "yellow" : "red",
    message: textOf(text, values),
  });
}

// Outside the shell the simulated back-end learns the page's commands before the first call.
let simulatedReady: Promise<void> | null = null;
const ready = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerDiskUsageCommands());
  return simulatedReady;
};

function useDiskUsage(): [PageState, DiskUsageController] {
  const controller = useMemo(() => new DiskUsageController(bridgeDeps(notify, ready)), []);
  useEffect(() => {
    controller.mount();
    return () => controller.unmount();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot, controller.snapshot);
  return [state, controller];
}

const driveEntry = (d: DiskUsageDrive) =>
  [
    rootDisplayName(d.root),
    d.label,
    textOf("duUsedOfTotal", { used: formatDriveTotal(d.usedBytes), total: formatDriveTotal(d.totalBytes) }),
  ]
    .filter((part) => part !== "")
    .join(" · ");

const isScanning = (s: PageState) => s.status === "scanning" || s.status === "cancelling";

function Controls({ state, controller }: { state: PageState; controller: DiskUsageController }) {
  const selected = state.drives.find((d) => d.root === state.selectedRoot) ?? null;
  const scanning = isScanning(state);
  // A double click's second click, and a held key's repeats, never reach the cancel.
  const cancel = (e: MouseEvent) => {
    if (e.detail > 1) return;
    void controller.cancel();
  };
  const noRepeat = (e: KeyboardEvent) => {
    if (e.repeat) e.preventDefault();
  };
  return (
    <>
      {selected && (
        <Menu position="bottom-end" withinPortal disabled={scanning}>
          <Menu.Target>
            <Button
              variant="default"
              disabled={scanning}
              rightSection={<Icon name="chevronDown" size={14} />}
              aria-label={`${textOf("duDrive")}: ${driveEntry(selected)}`}
              className={css.drivePicker}
              data-drive-picker
            >
              <span className={css.driveText}>{driveEntry(selected)}</span>
            </Button>
          </Menu.Target>
          <Menu.Dropdown>
            {state.drives.map((d) => (
              <Menu.Item
                key={d.root}
                onClick={() => controller.selectDrive(d.root)}
                leftSection={
                  <span className={css.check}>{d.root === state.selectedRoot && <Icon name="check" size={14} />}</span>
                }
                aria-current={d.root === state.selectedRoot ? "true" : undefined}
              >
                {driveEntry(d)}
              </Menu.Item>
            ))}
          </Menu.Dropdown>
        </Menu>
      )}
      {scanning ? (
        <Button
          variant="default"
          onClick={cancel}
          onKeyDown={noRepeat}
          disabled={state.status === "cancelling"}
          className={css.scanButton}
        >
          {textOf(state.status === "cancelling" ? "duCancelling" : "duCancel")}
        </Button>
      ) : (
        <Button
          onClick={() => void controller.scan()}
          onKeyDown={noRepeat}
          disabled={state.status === "loading" || state.selectedRoot === null}
          leftSection={<Icon name="refresh" size={16} />}
          className={css.scanButton}
        >
          {textOf("duScan")}
        </Button>
      )}
    </>
  );
}

function StatusLine({ state }: { state: PageState }) {
  const name = rootDisplayName(state.tracked?.root ?? state.selectedRoot ?? "");
  const p = state.progress;
  return (
    <div className={css.status} role="status" aria-live="polite" aria-label={textOf("duScanProgress")} data-status-line>
      {isScanning(state) && (
        <>
          <span className={css.statusText}>
            <span className={css.statusTitle}>
              {state.status === "cancelling" ? textOf("duCancelling") : textOf("duScanning", { name })}
            </span>
            <span className={css.statusCount}>
              {p ? textOf("duFileCount", { files: p.files }) : textOf("duStarting")}
            </span>
          </span>
          <Progress value={p?.percent ?? 0} size="sm" radius="xl" className={css.statusBar} aria-hidden animated={!p} />
        </>
      )}
    </div>
  );
}

function LastScanned({ at }: { at: number }) {
  const visible = useNativeWindowVisible();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!visible) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), lastScannedRefreshMs);
    return () => clearInterval(timer);
  }, [visible, at]);
  return <span className={css.lastScanned}>{textOf("duLastScanned", { relative: relativeTime(at, now) })}</span>;
}

function ScanView({ scan, summaries, state }: { scan: DiskUsageScan; summaries: ScanSummary[]; state: PageState }) {
  const tree = useMemo(() => scanTree(scan.folders), [scan]);
  const [shown, setShown] = useState({ scan, current: 0 });
  // A new scan opens at its root.
  const current = shown.scan === scan ? Math.min(shown.current, scan.folders.length - 1) : 0;
  const open = (index: number) => setShown({ scan, current: index });
  return (
    <div className={css.scanView} data-scan-view>
      <section className={css.card} data-artwork-surface="card" aria-labelledby="du-used">
        <div className={css.usedHead}>
          <h2 id="du-used" className={css.used}>
            {textOf("duUsedOfTotal", {
              used: formatDriveTotal(scan.volumeUsedBytes),
              total: formatDriveTotal(scan.volumeTotalBytes),
            })}
          </h2>
          <div className={css.usedStatus}>
            {isScanning(state) ? <StatusLine state={state} /> : <LastScanned at={scan.scannedAtMs} />}
          </div>
        </div>
        <CategoryBar scan={scan} />
      </section>
      <FolderSection scan={scan} tree={tree} current={current} open={open} />
      <Details scan={scan} summaries={summaries} />
    </div>
  );
}

function Placeholder({ state }: { state: PageState }) {
  return (
    <div className={css.scanView} aria-busy={state.status === "loading"}>
      <section className={css.card}>
        <div className={css.usedHead}>
          <Skeleton height={28} width={260} radius="sm" />
          <div className={css.usedStatus}>
            <StatusLine state={state} />
          </div>
        </div>
        <Skeleton height={14} radius="xl" mt={18} />
        <Skeleton height={16} width="70%" radius="sm" mt={14} />
      </section>
      <section className={css.card}>
        <Skeleton height={22} width={200} radius="sm" mb={14} />
        <Skeleton className={css.mapSkeleton} radius="md" />
      </section>
    </div>
  );
}

// A drive without a scan once its history has loaded: what a scan shows and the button that
// starts one (placeholders stand only for what is still loading).
function NoScanYet({ state, controller }: { state: PageState; controller: DiskUsageController }) {
  const name = rootDisplayName(state.selectedRoot ?? "");
  return (
    <section className={css.card} data-artwork-surface="card" aria-labelledby="du-no-scan" data-no-scan>
      <h2 id="du-no-scan" className={css.cardTitle}>
        {textOf("duFirstScanTitle", { name })}
      </h2>
      <p className={css.noScanText}>{textOf("duFirstScanText", { name })}</p>
      <Button
        leftSection={<Icon name="refresh" size={16} />}
        disabled={!controller.canScan()}
        onClick={() => void controller.scan()}
      >
        {textOf("duScanDrive", { name })}
      </Button>
    </section>
  );
}

function FirstScanDialog({ state, controller }: { state: PageState; controller: DiskUsageController }) {
  const router = useRouter();
  const root = state.selectedRoot ?? "";
  const name = rootDisplayName(root);
  // Back only when this window has an earlier entry of the app: otherwise the health centre.
  const goBack = () => {
    const nav = (globalThis as { navigation?: { currentEntry?: { index: number } } }).navigation;
    const earlier = nav?.currentEntry ? nav.currentEntry.index > 0 : history.length > 1;
    if (earlier) router.back();
    else router.push("/health");
  };
  return (
    <Modal
      opened={showsFirstScanDialog(state)}
      onClose={() => controller.dismissFirstScan(root)}
      title={textOf("duFirstScanTitle", { name })}
      centered
      radius="lg"
    >
      <p className={css.dialogText}>{textOf("duFirstScanText", { name })}</p>
      <div className={css.dialogButtons}>
        <Button variant="default" onClick={goBack}>
          {textOf("duGoBack")}
        </Button>
        <Button
          data-autofocus
          onClick={() => {
            controller.dismissFirstScan(root);
            void controller.scan();
          }}
        >
          {textOf("duScanDrive", { name })}
        </Button>
      </div>
    </Modal>
  );
}

function Body({ state, controller }: { state: PageState; controller: DiskUsageController }) {
  const latest = state.history?.latest ?? null;
  const summaries = state.history?.summaries ?? [];
  if (state.status === "error") {
    const text = state.error ? ("name" in state.error ? textOf(state.error.name) : state.error.text) : "";
    return (
      <>
        <Alert
          color="yellow"
          variant="light"
          radius="md"
          icon={<Icon name="warning" />}
          title={textOf(state.history ? "duScanDidntFinish" : "duLoadFailed")}
          role="alert"
        >
          <p className={css.alertText}>{text}</p>
          {!latest && (
            <Button
              variant="default"
              size="xs"
              mt="sm"
              leftSection={<Icon name="refresh" size={14} />}
              onClick={() => controller.retry()}
            >
              {textOf("retry")}
            </Button>
          )}
        </Alert>
        {latest && <ScanView scan={latest} summaries={summaries} state={state} />}
      </>
    );
  }
  // While the first-scan prompt asks, the page behind it keeps its placeholders; once it is
  // dismissed the drive's own card offers the scan.
  if (state.status === "ready" && state.history !== null && !latest && !showsFirstScanDialog(state))
    return <NoScanYet state={state} controller={controller} />;
  if (state.status === "loading" || !latest) return <Placeholder state={state} />;
  return <ScanView scan={latest} summaries={summaries} state={state} />;
}

export function DiskUsagePage() {
  useLingui();
  const [state, controller] = useDiskUsage();
  return (
    <HealthAreaLayout article="healthUtilities" controls={<Controls state={state} controller={controller} />}>
      <p className={css.intro}>{textOf("duIntro")}</p>
      <Body state={state} controller={controller} />
      <FirstScanDialog state={state} controller={controller} />
    </HealthAreaLayout>
  );
}
