"use client";
// The "Hardware insights" row and its dialog: a CPU / GPU / Storage switch over the readings the
// hardware reports, the package C-state bars with a per-core dialog, and a drive picker.
import { Button, SegmentedControl, Select } from "@mantine/core";
import { useState } from "react";
import type { Cpu, Gpu, Storage } from "../../contract/system";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { useOptionValues } from "../../shell/options/OptionsStateProvider";
import { useSystemState } from "../../shell/startup/GlobalStateProvider";
import { useHealth } from "../HealthProvider";
import { cpuInsights, driveInsights, formatNumber, gpuInsights, type InsightRow, type ResidencyBar } from "./insights";
import css from "./healthPage.module.css";

type Section = "cpu" | "gpu" | "storage";

interface SnapshotParts {
  cpu?: Partial<Cpu> | null;
  gpus?: Partial<Gpu>[] | null;
  disks?: Partial<Storage>[] | null;
}

function Rows({ rows }: { rows: InsightRow[] }) {
  if (rows.length === 0) return null;
  return (
    <dl className={css.facts}>
      {rows.map((r) => (
        <div key={r.label} className={css.fact}>
          <dt>{r.label}</dt>
          <dd>{r.value}</dd>
        </div>
      ))}
    </dl>
  );
}

function Bars({ bars, label }: { bars: ResidencyBar[]; label: string }) {
  return (
    <ul className={css.bars} aria-label={label}>
      {bars.map((b) => (
        <li key={b.state} className={css.bar}>
          <span className={css.barState}>{b.state}</span>
          <span
            className={css.barTrack}
            role="meter"
            aria-label={b.state}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={b.percent}
            aria-valuetext={b.text}
          >
            <span style={{ width: `${b.percent}%` }} />
          </span>
          <span className={css.barValue}>{b.text}</span>
        </li>
      ))}
    </ul>
  );
}

function SectionHead({ title, sub }: { title: string; sub: string }) {
  return (
    <div className={css.insightHead}>
      <h3 className={css.dialogHeading}>{title}</h3>
      <p className={css.rowStatus}>{sub}</p>
    </div>
  );
}

function CoresDialog({ cores, opened, onClose }: { cores: ResidencyBar[][]; opened: boolean; onClose: () => void }) {
  const [core, setCore] = useState("0");
  const bars = cores[Number(core)] ?? [];
  return (
    <Modal opened={opened} onClose={onClose} title={textOf("hiCoreResidency")} centered size="md" zIndex={400}>
      <p className={css.dialogText}>{textOf("hiCoreResidencyText")}</p>
      <Select
        label={textOf("hiCorePicker")}
        data={cores.map((_, i) => ({ value: String(i), label: textOf("hiCore", { number: formatNumber(i + 1) }) }))}
        value={core}
        onChange={(v) => v !== null && setCore(v)}
        allowDeselect={false}
        comboboxProps={{ zIndex: 500 }}
        mb="md"
      />
      {bars.length > 0 ? (
        <Bars bars={bars} label={textOf("hiCore", { number: formatNumber(Number(core) + 1) })} />
      ) : (
        <p className={css.rowStatus}>{textOf("hiCoreNotReported")}</p>
      )}
    </Modal>
  );
}

function CpuSection({
  cpu,
  coresOpen,
  setCoresOpen,
}: {
  cpu: Partial<Cpu> | null | undefined;
  coresOpen: boolean;
  setCoresOpen: (open: boolean) => void;
}) {
  const view = cpuInsights(cpu);
  return (
    <section>
      <SectionHead title={textOf("hiProcessor")} sub={textOf("hiProcessorSub")} />
      {view ? (
        <>
          <Rows rows={view.rows} />
          <h4 className={css.sectionHeading}>{textOf("hiPackageResidency")}</h4>
          {view.packageNote ? (
            <p className={css.rowStatus}>{view.packageNote}</p>
          ) : (
            <Bars bars={view.packageBars} label={textOf("hiPackageResidency")} />
          )}
          {view.cores.length > 0 && (
            <>
              <Button variant="light" size="xs" mt="sm" onClick={() => setCoresOpen(true)}>
                {textOf("hiViewCores")}
              </Button>
              <CoresDialog cores={view.cores} opened={coresOpen} onClose={() => setCoresOpen(false)} />
            </>
          )}
        </>
      ) : (
        <p className={css.rowStatus}>{textOf("hiProcessorUnavailable")}</p>
      )}
    </section>
  );
}

function GpuSection({ gpu }: { gpu: Partial<Gpu> | null | undefined }) {
  const rows = gpuInsights(gpu);
  return (
    <section>
      <SectionHead title={textOf("hiGraphics")} sub={textOf("hiGraphicsSub")} />
      {rows ? <Rows rows={rows} /> : <p className={css.rowStatus}>{textOf("hiGraphicsUnavailable")}</p>}
    </section>
  );
}

function StorageSection({ disks }: { disks: Partial<Storage>[] }) {
  const health = useHealth();
  const { temperatureUnit } = useOptionValues("temperatureUnit");
  const selected = disks.find((d) => d.name === health.selectedStorageDevice) ?? disks[0] ?? null;
  const view = driveInsights(selected, temperatureUnit === "f" ? "f" : "c");
  return (
    <section>
      <SectionHead title={textOf("hiStorage")} sub={textOf("hiStorageSub")} />
      {disks.length > 1 && (
        <Select
          label={textOf("hiSelectDrive")}
          data={disks.map((d, i) => ({ value: d.name ?? String(i), label: d.name ?? String(i) }))}
          value={selected?.name ?? null}
          onChange={(v) => v !== null && health.setSelectedStorageDevice(v)}
          allowDeselect={false}
          comboboxProps={{ zIndex: 500 }}
          mb="md"
        />
      )}
      {view ? (
        <>
          <Rows rows={view.rows} />
          {view.smart ? <Rows rows={view.smart} /> : <p className={css.rowStatus}>{textOf("hiSmartNotReported")}</p>}
          <Rows rows={view.details} />
        </>
      ) : (
        <p className={css.rowStatus}>{textOf("hiNoDrive")}</p>
      )}
    </section>
  );
}

export function HardwareInsights({
  row,
}: {
  row: (props: { status: string; onClick: () => void }) => React.ReactNode;
}) {
  const { system } = useSystemState();
  const health = useHealth();
  const [opened, setOpened] = useState(false);
  const [section, setSection] = useState<Section>("cpu");
  // While the per-core dialog is open it alone takes the focus and the Escape key.
  const [coresOpen, setCoresOpen] = useState(false);
  const snapshot = system as SnapshotParts | null;
  const gpus = snapshot?.gpus ?? [];
  const gpu = gpus.find((g) => g.name === health.selectedGpuDevice) ?? gpus[0] ?? null;
  return (
    <>
      {row({ status: textOf(snapshot ? "hiRowStatus" : "hiDataUnavailable"), onClick: () => setOpened(true) })}
      <Modal
        opened={opened}
        onClose={() => setOpened(false)}
        title={textOf("hiTitle")}
        centered
        size="lg"
        trapFocus={!coresOpen}
        closeOnEscape={!coresOpen}
      >
        <p className={css.rowStatus}>{textOf("hiReported")}</p>
        <SegmentedControl
          fullWidth
          my="md"
          aria-label={textOf("hiSwitch")}
          value={section}
          onChange={(v) => setSection(v as Section)}
          data={[
            { value: "cpu", label: textOf("hiCpu") },
            { value: "gpu", label: textOf("hiGpu") },
            { value: "storage", label: textOf("hiStorage") },
          ]}
        />
        {section === "cpu" && <CpuSection cpu={snapshot?.cpu} coresOpen={coresOpen} setCoresOpen={setCoresOpen} />}
        {section === "gpu" && <GpuSection gpu={gpu} />}
        {section === "storage" && <StorageSection disks={snapshot?.disks ?? []} />}
      </Modal>
    </>
  );
}
