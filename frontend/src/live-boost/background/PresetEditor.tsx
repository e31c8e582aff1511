"use client";
// The custom preset editor: works on a copy of the preset and writes to the store only on save.
import { ActionIcon, Button, Checkbox, SegmentedControl, TextInput } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import type { BackgroundControlPresetDefinitions } from "../../contract/app_records";
import { Icon } from "../../shell/kit/icons";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { useWidth } from "../../shell/kit/useWidth";
import { useActiveProcesses, useProcessInterest } from "../advanced/ActiveProcessesProvider";
import { useCpuLayouts } from "../advanced/useAdvancedSources";
import { processKey } from "../keys";
import { LayoutMarker } from "../LayoutMarker";
import { gridColumns, LayoutPalette, processorTopology } from "../masks";
import { realRuntimeBridge } from "../runtime/bridge";
import {
  customReference,
  type CustomIsolationPreset,
  type CustomServiceControlPreset,
  type LiveBoostStore,
} from "../store";
import {
  addProcess,
  addService,
  commonServiceOptions,
  coreChoiceSavable,
  hasService,
  isolationSeedTiers,
  isProtectedService,
  loadCores,
  missingSavedAnchors,
  protectedOf,
  removeProcess,
  removeService,
  runningAppNames,
  seededLists,
  selectedAnchors,
  selectHalf,
  serviceSeedTiers,
  toggleAnchor,
  type CpuCore,
  type PresetKind,
  type SeedTier,
} from "./editor";
import css from "./background.module.css";

const tierTexts: Record<SeedTier, string> = {
  standard: "bpTierStandard",
  creator: "bpTierCreator",
  extreme: "bpTierExtreme",
  recommended: "bpTierStandard",
  aggressive: "bpTierAggressive",
  maximum: "bpTierMaximum",
};

interface Draft {
  name: string;
  processes: string[];
  services: string[];
  excluded: string[];
  automatic: boolean;
  anchors: number[];
}

function draftOf(preset: CustomIsolationPreset | CustomServiceControlPreset | null): Draft {
  if (!preset) return { name: "", processes: [], services: [], excluded: [], automatic: true, anchors: [] };
  const isolation = "processes" in preset ? preset : null;
  const anchors = isolation?.cpuCoreAnchors ?? [];
  return {
    name: preset.name,
    processes: [...(isolation?.processes ?? [])],
    services: [...preset.services],
    excluded: [...(isolation?.excludedProcesses ?? [])],
    automatic: anchors.length === 0,
    anchors: [...anchors],
  };
}

// Enter adds the field's text unless an input method is still composing it.
const onEnter = (add: () => void) => (e: KeyboardEvent<HTMLInputElement>) => {
  if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
  e.preventDefault();
  add();
};

function Chip({
  label,
  tag,
  protectedName,
  onRemove,
}: {
  label: string;
  tag?: string;
  protectedName?: boolean;
  onRemove(): void;
}) {
  return (
    <span className={css.chip} data-chip={label} data-protected={protectedName || undefined}>
      <span className={css.chipName}>{label}</span>
      {tag && <span className={css.chipTag}>{tag}</span>}
      <ActionIcon
        size="xs"
        variant="subtle"
        color="gray"
        radius="xl"
        aria-label={textOf("bpRemove", { label })}
        onClick={onRemove}
      >
        <Icon name="close" size={12} />
      </ActionIcon>
    </span>
  );
}

function AddField({
  label,
  placeholder,
  button,
  onAdd,
  onEdit,
  error,
}: {
  label: string;
  placeholder: string;
  button: string;
  onAdd(text: string): boolean;
  onEdit?(): void;
  error?: string | null;
}) {
  const [text, setText] = useState("");
  const add = () => {
    if (text.trim() === "") return;
    if (onAdd(text)) setText("");
  };
  return (
    <div className={css.addRow}>
      <TextInput
        label={label}
        placeholder={placeholder}
        value={text}
        error={error ?? undefined}
        onChange={(e) => {
          setText(e.currentTarget.value);
          onEdit?.();
        }}
        onKeyDown={onEnter(add)}
      />
      <Button variant="light" disabled={text.trim() === ""} onClick={add}>
        {button}
      </Button>
    </div>
  );
}

function RunningAppPicker({ label, onPick }: { label: string; onPick(name: string): void }) {
  useProcessInterest(true);
  const { processes, status } = useActiveProcesses();
  const [search, setSearch] = useState("");
  const names = useMemo(() => runningAppNames(processes, search), [processes, search]);
  const anyNames = useMemo(() => runningAppNames(processes, "").length > 0, [processes]);
  return (
    <div className={css.picker} data-picker>
      <TextInput
        aria-label={label}
        placeholder={textOf("bpSearchRunning")}
        value={search}
        onChange={(e) => setSearch(e.currentTarget.value)}
      />
      {status === "stale" && <p className={css.warning}>{textOf("bpProcessesStale")}</p>}
      {status === "loading" && processes.length === 0 ? (
        <p className={css.text}>{textOf("bpProcessesLoading")}</p>
      ) : status === "unavailable" && processes.length === 0 ? (
        <p className={css.text}>{textOf("bpProcessesUnavailable")}</p>
      ) : names.length === 0 ? (
        <p className={css.text}>{textOf(anyNames ? "bpNoProcessMatch" : "bpNoProcesses")}</p>
      ) : (
        <div className={css.pickList} role="list">
          {names.map((n) => (
            <button key={n} type="button" role="listitem" className={css.pickItem} onClick={() => onPick(n)}>
              {n}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Toggle({ label, open, onToggle }: { label: string; open: boolean; onToggle(): void }) {
  return (
    <Button
      size="xs"
      variant={open ? "light" : "subtle"}
      aria-expanded={open}
      onClick={onToggle}
      rightSection={<Icon name={open ? "chevronDown" : "chevronRight"} size={12} />}
    >
      {label}
    </Button>
  );
}

function CardHead({ title, count }: { title: string; count: string }) {
  return (
    <div className={css.cardHead}>
      <h4 className={css.title}>{title}</h4>
      <span className={css.count}>{count}</span>
    </div>
  );
}

function ProcessCard({
  title,
  text,
  names,
  onChange,
  fieldLabel,
  placeholder,
  button,
  pickerLabel,
  unrestricted,
}: {
  title: string;
  text: string;
  names: string[];
  onChange(names: string[]): void;
  fieldLabel: string;
  placeholder: string;
  button: string;
  pickerLabel: string;
  unrestricted?: readonly string[];
}) {
  const [picking, setPicking] = useState(false);
  const exceptions = new Set((unrestricted ?? []).map(processKey));
  const add = (t: string) => {
    onChange(addProcess(names, t));
    return true;
  };
  return (
    <section className={css.card} aria-label={title}>
      <CardHead title={title} count={textOf("bpAppCount", { appCount: names.length })} />
      <p className={css.text}>{text}</p>
      {names.length > 0 && (
        <div className={css.chips}>
          {names.map((n) => (
            <Chip
              key={n}
              label={n}
              tag={exceptions.has(processKey(n)) ? textOf("bpUnrestricted") : undefined}
              onRemove={() => onChange(removeProcess(names, n))}
            />
          ))}
        </div>
      )}
      <AddField label={fieldLabel} placeholder={placeholder} button={button} onAdd={add} />
      <div>
        <Toggle label={textOf("bpChooseRunning")} open={picking} onToggle={() => setPicking((p) => !p)} />
      </div>
      {picking && <RunningAppPicker label={pickerLabel} onPick={add} />}
    </section>
  );
}

function ServiceCard({
  kind,
  automatic,
  names,
  onChange,
  defs,
}: {
  kind: PresetKind;
  automatic: boolean;
  names: string[];
  onChange(names: string[]): void;
  defs: BackgroundControlPresetDefinitions | null;
}) {
  // The refused name; its text is made at render, in the language shown.
  const [refused, setRefused] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);
  const guard = protectedOf(defs);
  const options = useMemo(() => commonServiceOptions(defs, kind), [defs, kind]);
  const title = textOf(kind === "isolation" ? "bpServiceHosts" : "bpServicesToPause");
  const anyProtected = names.some((n) => isProtectedService(n, guard));
  const add = (t: string) => {
    const result = addService(names, t, guard);
    if (result.refused !== undefined) {
      setRefused(result.refused);
      return false;
    }
    onChange(result.list);
    return true;
  };
  return (
    <section className={css.card} aria-label={title}>
      <CardHead title={title} count={textOf("bpServiceCount", { serviceCount: names.length })} />
      {kind === "isolation" && <p className={css.text}>{textOf(automatic ? "bpServicesAuto" : "bpServicesChosen")}</p>}
      {names.length > 0 && (
        <div className={css.chips}>
          {names.map((n) => {
            const isProtected = isProtectedService(n, guard);
            return (
              <Chip
                key={n}
                label={n}
                protectedName={isProtected}
                tag={isProtected ? textOf("bpProtected") : undefined}
                onRemove={() => onChange(removeService(names, n))}
              />
            );
          })}
        </div>
      )}
      {anyProtected && <p className={css.warning}>{textOf("bpProtectedWarning")}</p>}
      <AddField
        label={textOf("bpAddServiceLabel")}
        placeholder={textOf("bpAddServicePlaceholder")}
        button={textOf("bpAddService")}
        onAdd={add}
        onEdit={() => setRefused(null)}
        error={refused === null ? null : textOf("bpProtectedRefused", { trimmed: refused })}
      />
      {options.length > 0 && (
        <div>
          <Toggle label={textOf("bpChooseCommon")} open={choosing} onToggle={() => setChoosing((c) => !c)} />
        </div>
      )}
      {choosing && options.length > 0 && (
        <div className={css.checklist} data-checklist>
          {options.map((o) => (
            <div key={o.name} className={css.checkRow}>
              <Checkbox
                size="xs"
                label={o.name}
                disabled={o.protected}
                checked={hasService(names, o.name)}
                onChange={() => onChange(hasService(names, o.name) ? removeService(names, o.name) : [...names, o.name])}
              />
              {o.protected && <span className={css.chipTag}>{textOf("bpProtected")}</span>}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

function CoreGrid({
  cores,
  selected,
  onToggle,
}: {
  cores: readonly CpuCore[];
  selected: readonly number[];
  onToggle(anchor: number): void;
}) {
  const layouts = useCpuLayouts();
  const [ref, width] = useWidth<HTMLDivElement>();
  const [palette] = useState(() => new LayoutPalette());
  const topology = useMemo(
    () =>
      processorTopology(
        layouts.topologies,
        cores.map((c) => c.anchor),
      ),
    [layouts.topologies, cores],
  );
  const columns = gridColumns(cores.length, width ?? 600);
  return (
    <div
      ref={ref}
      className={css.coreGrid}
      style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
      data-core-grid
    >
      {cores.map((c) => {
        const layout = topology.get(c.anchor);
        return (
          <button
            key={c.anchor}
            type="button"
            className={css.coreCell}
            aria-pressed={selected.includes(c.anchor)}
            onClick={() => onToggle(c.anchor)}
            data-core={c.number}
          >
            <span className={css.coreName}>
              {layout && <LayoutMarker shape={palette.shapeOf(layout)} colour={palette.colourOf(layout)} />}
              {textOf("bpCore", { 0: c.number })}
            </span>
            <span className={css.coreDetail}>{textOf("bpCoreProcessors", { 0: c.processors.join(", ") })}</span>
          </button>
        );
      })}
    </div>
  );
}

function CoresCard({
  draft,
  savedAnchors,
  cores,
  onChange,
}: {
  draft: Draft;
  savedAnchors: boolean;
  cores: readonly CpuCore[] | null;
  onChange(d: Partial<Draft>): void;
}) {
  const title = textOf("bpCores");
  const choice = { automatic: draft.automatic, anchors: draft.anchors, cores };
  const selected = selectedAnchors(choice);
  return (
    <section className={css.card} aria-label={title}>
      <CardHead title={title} count="" />
      <p className={css.text}>{textOf(draft.automatic ? "bpCoresAuto" : "bpCoresChosen")}</p>
      <SegmentedControl
        size="xs"
        value={draft.automatic ? "auto" : "choose"}
        onChange={(v) => onChange(v === "auto" ? { automatic: true, anchors: [] } : { automatic: false, anchors: [] })}
        data={[
          { value: "auto", label: textOf("bpCoresAutomatic") },
          { value: "choose", label: textOf("bpCoresChoose") },
        ]}
      />
      {!draft.automatic &&
        (cores === null ? (
          <p className={css.text}>{textOf("bpReadingCores")}</p>
        ) : cores.length === 0 ? (
          <p className={css.warning} role="status">
            {textOf(savedAnchors && draft.anchors.length > 0 ? "bpCoresUnavailableKept" : "bpCoresUnavailable")}
          </p>
        ) : (
          <>
            <div className={css.tiers}>
              {selected.length === 0 ? (
                <p className={css.warning} role="status">
                  {textOf("bpSelectCore")}
                </p>
              ) : (
                <span className={css.count} role="status">
                  {textOf("bpCoresSelected", { selectedCount: selected.length, totalCount: cores.length })}
                </span>
              )}
              {cores.length > 1 && (
                <Button size="compact-xs" variant="light" onClick={() => onChange({ anchors: selectHalf(cores) })}>
                  {textOf("bpSelectHalf")}
                </Button>
              )}
            </div>
            <CoreGrid
              cores={cores}
              selected={selected}
              onToggle={(a) => onChange({ anchors: toggleAnchor(selected, a) })}
            />
            {missingSavedAnchors(choice) && <p className={css.warning}>{textOf("bpSavedCoresMissing")}</p>}
            <p className={css.text}>{textOf("bpCoresPriority")}</p>
          </>
        ))}
    </section>
  );
}

export function PresetEditor({
  kind,
  preset,
  store,
  defs,
  onClose,
}: {
  kind: PresetKind;
  preset: CustomIsolationPreset | CustomServiceControlPreset | null;
  store: LiveBoostStore;
  defs: BackgroundControlPresetDefinitions | null;
  onClose(): void;
}) {
  useLingui();
  const [draft, setDraft] = useState(() => draftOf(preset));
  const [nameError, setNameError] = useState(false);
  const [cores, setCores] = useState<CpuCore[] | null>(null);
  const [coresAsked, setCoresAsked] = useState(false);
  const actions = store((s) => s.actions);
  const update = (d: Partial<Draft>) => setDraft((cur) => ({ ...cur, ...d }));
  const savedAnchors = preset !== null && "cpuCoreAnchors" in preset && (preset.cpuCoreAnchors?.length ?? 0) > 0;

  // The cores are read once, the first time the user chooses them.
  useEffect(() => {
    if (kind !== "isolation" || draft.automatic || coresAsked) return;
    setCoresAsked(true);
    void loadCores(realRuntimeBridge).then(setCores);
  }, [kind, draft.automatic, coresAsked]);

  const choice = { automatic: draft.automatic, anchors: draft.anchors, cores };
  const save = () => {
    const name = draft.name.trim();
    if (name === "") {
      setNameError(true);
      return;
    }
    if (kind === "serviceControl") {
      if (preset) actions.updateServiceControlPreset(preset.id, { name, services: draft.services });
      else {
        const id = actions.saveServiceControlPreset(name, draft.services);
        if (id === "") return;
        actions.setServiceOptimizerProfile(customReference(id));
      }
      onClose();
      return;
    }
    if (!coreChoiceSavable(choice)) return;
    // Saved anchors stay as they are while the cores cannot be read.
    const anchors = draft.automatic ? null : cores && cores.length > 0 ? selectedAnchors(choice) : draft.anchors;
    const options = { excludedProcesses: draft.excluded, cpuCoreAnchors: anchors };
    if (preset)
      actions.updateIsolationPreset(preset.id, {
        name,
        processes: draft.processes,
        services: draft.services,
        ...options,
      });
    else {
      const id = actions.saveIsolationPreset(name, draft.processes, draft.services, options);
      if (id === "") return;
      actions.setBackgroundIsolationPreset(customReference(id));
    }
    onClose();
  };

  const tiers = kind === "isolation" ? isolationSeedTiers : serviceSeedTiers;
  const automatic = draft.automatic;
  return (
    <Modal
      opened
      onClose={onClose}
      title={textOf(preset ? "bpEditorEdit" : "bpEditorNew")}
      centered
      size={640}
      data-preset-editor={kind}
    >
      <div className={css.editorBody}>
        <TextInput
          label={textOf("bpName")}
          placeholder={textOf("bpNamePlaceholder")}
          aria-label={textOf("bpNamePlaceholder")}
          value={draft.name}
          error={nameError ? textOf("bpNameRequired") : undefined}
          onChange={(e) => {
            update({ name: e.currentTarget.value });
            setNameError(false);
          }}
          data-autofocus
        />
        {defs && (
          <div className={css.tiers} role="group" aria-label={textOf("bpStartFromTier")}>
            <span className={css.text}>{textOf("bpStartFromTier")}</span>
            {tiers.map((t) => (
              <Button
                key={t}
                size="compact-sm"
                variant="default"
                onClick={() => update(seededLists(defs, kind, t, draft))}
              >
                {textOf(tierTexts[t])}
              </Button>
            ))}
          </div>
        )}
        {kind === "isolation" && (
          <ProcessCard
            title={textOf("bpAppsToIsolate")}
            text={textOf(automatic ? "bpAppsAuto" : "bpAppsChosen")}
            names={draft.processes}
            onChange={(processes) => update({ processes })}
            fieldLabel={textOf("bpAddProcessLabel")}
            placeholder={textOf("bpAddProcessPlaceholder")}
            button={textOf("bpAddProcess")}
            pickerLabel={textOf("bpSearchRunning")}
            unrestricted={draft.excluded}
          />
        )}
        <ServiceCard
          kind={kind}
          automatic={automatic}
          names={draft.services}
          onChange={(services) => update({ services })}
          defs={defs}
        />
        {kind === "isolation" && (
          <>
            <CoresCard draft={draft} savedAnchors={savedAnchors} cores={cores} onChange={update} />
            <ProcessCard
              title={textOf("bpKeepUnrestricted")}
              text={textOf("bpKeepUnrestrictedText")}
              names={draft.excluded}
              onChange={(excluded) => update({ excluded })}
              fieldLabel={textOf("bpExceptionLabel")}
              placeholder={textOf("bpExceptionPlaceholder")}
              button={textOf("bpAddException")}
              pickerLabel={textOf("bpSearchUnrestricted")}
            />
          </>
        )}
      </div>
      <div className={css.footer}>
        <Button variant="default" onClick={onClose}>
          {textOf("bpCancel")}
        </Button>
        <Button onClick={save}>{textOf("bpSave")}</Button>
      </div>
    </Modal>
  );
}
