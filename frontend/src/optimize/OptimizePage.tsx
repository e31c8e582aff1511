"use client";
// "/optimize": the six-step wizard that fills the run controller's configuration and moves to
// "/optimizing", which starts the run.
import { useLingui } from "@lingui/react";
import {
  ActionIcon,
  Alert,
  Anchor,
  Badge,
  Button,
  Card,
  Group,
  HoverCard,
  NumberInput,
  Popover,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
  Title,
  Accordion,
  UnstyledButton,
} from "@mantine/core";
import { Icon } from "../shell/kit/icons";
import { useRouter } from "next/navigation";
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { invoke } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { openUrl } from "../shell/bridge/platform";
import { useServiceConnection } from "../shell/bridge/ServiceConnectionProvider";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { dateFormat, i18n } from "../shell/i18n/catalogue";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { useSystemState } from "../shell/startup/GlobalStateProvider";
import {
  cloneConfig,
  configurationCountLine,
  debloatDisplayName,
  isCaseOneCpu,
  presetServiceStates,
  serviceCategories,
  serviceCategoryTitle,
  valueChoice,
  withEffectiveServices,
  type BooleanTweakKey,
  type OptimizerConfig,
  type PresetIndex,
} from "./config";
import { useOptimizer } from "./OptimizerProvider";
import { optimizerConfigs } from "./stores";
import { tweakGroups, type TweakRow } from "./tweaks";
import {
  debloatCandidates,
  defaultPrioritySeparation,
  filterCandidates,
  freedText,
  groupBadge,
  hexText,
  isWindows11,
  optimizedRecently,
  prioritySeparationInput,
  prioritySeparationText,
  selectedCandidates,
  toggleSelectAll,
} from "./wizard";

const guideUrl = "https://vexa.gg/help/how-the-optimizer-works";
const stepNames = [
  "optStepMode",
  "optStepConfiguration",
  "optStepTweaks",
  "optStepDebloat",
  "optStepServices",
  "optStepFinish",
];
const shownPresets: PresetIndex[] = [0, 1, 2, 4];
const presetTitle = (i: PresetIndex) => textOf(`optPreset${i}`);
type Mode = "one-click" | "standard" | null;
type Choice = "skip" | "true" | "false";
const toChoice = (v: boolean | null | undefined): Choice => (v === true ? "true" : v === false ? "false" : "skip");
const fromChoice = (c: string): boolean | null => (c === "true" ? true : c === "false" ? false : null);

function snapshotFields(system: unknown): { caption: string; cpuName: string } {
  const s = (system ?? {}) as { details?: { operating_system?: unknown }; cpu?: { name?: unknown } };
  return { caption: String(s.details?.operating_system ?? ""), cpuName: String(s.cpu?.name ?? "") };
}

export function OptimizePage() {
  useLingui();
  const optimizer = useOptimizer();
  const { config, setConfig, setPresetConfig, programs } = optimizer;
  const router = useRouter();
  const options = useOptionValues("lastOptimized", "serviceState");
  const dispatch = useOptionsDispatch();
  const { isConnected } = useServiceConnection();
  const { system } = useSystemState();
  const { caption, cpuName } = snapshotFields(system);
  const win11 = isWindows11(caption);
  const caseOne = isCaseOneCpu(cpuName);
  const configs = useStore(optimizerConfigs.store);
  const [step, setStep] = useState(1);
  const [mode, setMode] = useState<Mode>(null);
  const [standardPreset, setStandardPreset] = useState<PresetIndex | null>(null);
  const [guideOpen, setGuideOpen] = useState(false);

  useEffect(() => {
    void optimizerConfigs.load();
  }, []);

  const writeServiceState = (index: PresetIndex) =>
    writeOption(dispatch, "serviceState", { ...presetServiceStates[index] });
  const applyPreset = (index: PresetIndex) => {
    writeServiceState(index);
    setPresetConfig(index, caseOne);
  };
  const goRun = () => {
    optimizer.requestRun();
    router.push("/optimizing");
  };

  return (
    <Stack gap="lg" data-optimize-step={step}>
      <Group justify="space-between">
        <Group gap={6} role="list" aria-label={textOf("optModeGroup")}>
          {stepNames.map((name, i) => (
            <HoverCard key={name} openDelay={150} position="bottom" withArrow shadow="sm">
              <HoverCard.Target>
                <Button
                  role="listitem"
                  size="xs"
                  radius="xl"
                  variant={i + 1 === step ? "filled" : "light"}
                  disabled={i + 1 > step}
                  aria-current={i + 1 === step ? "step" : undefined}
                  aria-label={`${i + 1} ${textOf(name)}`}
                  onClick={() => setStep(i + 1)}
                >
                  {i + 1}
                </Button>
              </HoverCard.Target>
              <HoverCard.Dropdown>
                <Text size="sm">{textOf(name)}</Text>
              </HoverCard.Dropdown>
            </HoverCard>
          ))}
        </Group>
        <Anchor component="button" size="sm" onClick={() => void openUrl(guideUrl).catch(() => {})}>
          {textOf("optGuideLink")}
        </Anchor>
      </Group>

      {step === 1 && (
        <ModeStep
          lastOptimized={options.lastOptimized}
          onChoose={(m) => {
            setMode(m);
            setStep(2);
          }}
          onRollback={() => setGuideOpen(true)}
        />
      )}
      {step === 2 && (
        <ConfigurationStep
          mode={mode}
          isConnected={isConnected}
          configs={configs}
          onBack={() => setStep(1)}
          onStandard={() => setMode("standard")}
          onRunPreset={(i) => {
            applyPreset(i);
            goRun();
          }}
          onRunSaved={(id) => {
            const saved = configs.savedConfigs[id];
            if (!saved) return;
            const copy = cloneConfig(saved.settings);
            setConfig(copy);
            goRun();
          }}
          onConfigure={(i) => {
            setStandardPreset(i);
            applyPreset(i);
            setStep(3);
          }}
        />
      )}
      {step === 3 && (
        <TweaksStep
          config={config}
          setConfig={setConfig}
          win11={win11}
          caseOne={caseOne}
          onBack={() => setStep(2)}
          onNext={() => setStep(4)}
          onPersonalize={() => router.push("/personalize")}
        />
      )}
      {step === 4 && (
        <DebloatStep
          config={config}
          setConfig={setConfig}
          programs={programs}
          onBack={() => setStep(3)}
          onNext={() => setStep(5)}
        />
      )}
      {step === 5 && (
        <ServicesStep
          config={config}
          setConfig={setConfig}
          serviceState={options.serviceState}
          writeState={(s) => writeOption(dispatch, "serviceState", s)}
          onBack={() => setStep(4)}
          onNext={() => setStep(6)}
        />
      )}
      {step === 6 && (
        <FinishStep
          config={config}
          programs={programs}
          win11={win11}
          caseOne={caseOne}
          firstRun={options.lastOptimized === null}
          isConnected={isConnected}
          configs={configs}
          onBack={() => setStep(5)}
          onRun={() => {
            safeLogError(
              `[UI] User initiated optimizer with preset=${standardPreset === null ? "unknown" : presetTitle(standardPreset)}`,
            );
            safeLogError(configurationCountLine(withEffectiveServices(config, options.serviceState)));
            goRun();
          }}
        />
      )}
      <RestorePointGuide opened={guideOpen} onClose={() => setGuideOpen(false)} />
    </Stack>
  );
}

function ModeStep({
  lastOptimized,
  onChoose,
  onRollback,
}: {
  lastOptimized: number | null;
  onChoose: (m: Mode) => void;
  onRollback: () => void;
}) {
  const recent = optimizedRecently(lastOptimized, Date.now() / 1000);
  const cards: [Mode, string, string, string[]][] = [
    ["one-click", "optOneClick", "optOneClickText", ["optOneClickPoint1", "optOneClickPoint2"]],
    ["standard", "optStandard", "optStandardText", ["optStandardPoint1", "optStandardPoint2", "optStandardPoint3"]],
  ];
  return (
    <Stack>
      <Title order={2}>{textOf("optModeTitle")}</Title>
      <Text c="dimmed">{textOf("optModeSubtitle")}</Text>
      <SimpleGrid cols={2} role="radiogroup" aria-label={textOf("optModeGroup")}>
        {cards.map(([mode, title, text, points]) => (
          <UnstyledButton key={title} role="radio" aria-checked={false} onClick={() => onChoose(mode)}>
            <Card withBorder padding="lg" radius="md">
              <Title order={3}>{textOf(title)}</Title>
              <Text size="sm">{textOf(text)}</Text>
              <ul>
                {points.map((p) => (
                  <li key={p}>
                    <Text size="sm">{textOf(p)}</Text>
                  </li>
                ))}
              </ul>
            </Card>
          </UnstyledButton>
        ))}
      </SimpleGrid>
      <Group>
        {recent && lastOptimized !== null && (
          <Text size="sm">
            {textOf("optOptimizedAt", {
              lastOptimizedText: dateFormat({ dateStyle: "medium" }).format(new Date(lastOptimized * 1000)),
            })}
          </Text>
        )}
        {lastOptimized !== null && (
          <Button variant="default" onClick={onRollback}>
            {textOf("optRollback")}
          </Button>
        )}
      </Group>
    </Stack>
  );
}

type ConfigsSnapshot = ReturnType<typeof optimizerConfigs.store.getState>;

function PresetList({ selected, onSelect }: { selected: PresetIndex; onSelect: (i: PresetIndex) => void }) {
  return (
    <SimpleGrid cols={2} role="radiogroup">
      {shownPresets.map((i) => (
        <UnstyledButton key={i} role="radio" aria-checked={selected === i} onClick={() => onSelect(i)}>
          <Card
            withBorder
            padding="md"
            radius="md"
            style={selected === i ? { borderColor: "var(--mantine-primary-color-filled)" } : undefined}
          >
            <Text fw={600}>{presetTitle(i)}</Text>
            <Text size="sm" c="dimmed">
              {textOf(`optPreset${i}Text`)}
            </Text>
          </Card>
        </UnstyledButton>
      ))}
    </SimpleGrid>
  );
}

function ConfigurationStep(props: {
  mode: Mode;
  isConnected: boolean;
  configs: ConfigsSnapshot;
  onBack: () => void;
  onStandard: () => void;
  onRunPreset: (i: PresetIndex) => void;
  onRunSaved: (id: string) => void;
  onConfigure: (i: PresetIndex) => void;
}) {
  const { mode, configs, isConnected } = props;
  const [source, setSource] = useState<"presets" | "saved" | "custom">("presets");
  const [preset, setPreset] = useState<PresetIndex>(1);
  const [savedId, setSavedId] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  const ready = configs.hydrationStatus === "ready";
  const savedChosen = source === "saved" && savedId !== null && savedId in configs.savedConfigs && ready;
  useEffect(() => {
    if (savedId !== null && (!(savedId in configs.savedConfigs) || configs.hydrationStatus === "error"))
      setSavedId(null);
  }, [configs, savedId]);
  const label = savedChosen ? configs.savedConfigs[savedId!]!.name : presetTitle(preset);
  const runnable = isConnected && (!(source === "saved" && savedId !== null) || ready);
  return (
    <Stack>
      <Title order={2}>{textOf("optConfigTitle")}</Title>
      <Text c="dimmed">{textOf(mode === "one-click" ? "optConfigOneClick" : "optConfigStandard")}</Text>
      {mode === "one-click" ? (
        <Card withBorder padding="lg">
          <Title order={3}>{textOf("optOneClick")}</Title>
          <Text size="sm" c="dimmed">
            {textOf("optOneClickPanel")}
          </Text>
          <SegmentedControl
            my="sm"
            value={source}
            onChange={(v) => setSource(v as "presets" | "saved")}
            data={[
              { value: "presets", label: textOf("optPresets") },
              { value: "saved", label: textOf("optSaved") },
            ]}
          />
          {source === "presets" && (
            <PresetList
              selected={preset}
              onSelect={(i) => {
                setPreset(i);
                setSavedId(null);
              }}
            />
          )}
          {source === "saved" &&
            (configs.hydrationStatus === "error" ? (
              <Text c="red">{textOf("optSavedFailed")}</Text>
            ) : !ready ? (
              <Text>{textOf("optSavedLoading")}</Text>
            ) : Object.keys(configs.savedConfigs).length === 0 ? (
              <Stack align="flex-start">
                <Text>{textOf("optNoSaved")}</Text>
                <Button variant="light" onClick={props.onStandard}>
                  {textOf("optContinueStandard")}
                </Button>
              </Stack>
            ) : (
              <Stack gap={6} role="radiogroup">
                {Object.entries(configs.savedConfigs).map(([id, entry]) => (
                  <Group key={id} justify="space-between">
                    <UnstyledButton role="radio" aria-checked={savedId === id} onClick={() => setSavedId(id)}>
                      <Text fw={savedId === id ? 700 : 400}>{entry.name}</Text>
                    </UnstyledButton>
                    <Button
                      size="xs"
                      variant="subtle"
                      color="red"
                      aria-label={textOf("optDeleteSaved")}
                      onClick={() => optimizerConfigs.remove(id)}
                    >
                      ✕
                    </Button>
                  </Group>
                ))}
              </Stack>
            ))}
          <Group mt="md">
            <Button
              title={isConnected ? undefined : textOf("optServiceDisconnected")}
              disabled={!runnable}
              onClick={() => setConfirm(true)}
            >
              {textOf("optRunLabel", { selectedLabel: label })}
            </Button>
          </Group>
          <Modal opened={confirm} onClose={() => setConfirm(false)} title={textOf("optRunNowTitle")}>
            <Text fw={600}>{label}</Text>
            <Text size="sm">{textOf(savedChosen ? "optRunSavedText" : "optRunPresetText")}</Text>
            <Group justify="flex-end" mt="md">
              <Button variant="default" onClick={() => setConfirm(false)}>
                {textOf("optCancel")}
              </Button>
              <Button
                disabled={!runnable}
                onClick={() => (savedChosen ? props.onRunSaved(savedId!) : props.onRunPreset(preset))}
              >
                {textOf("optRun")}
              </Button>
            </Group>
          </Modal>
        </Card>
      ) : (
        <Card withBorder padding="lg">
          <Title order={3}>{textOf("optStandard")}</Title>
          <Text size="sm" c="dimmed">
            {textOf("optStandardPanel")}
          </Text>
          <SegmentedControl
            my="sm"
            value={source === "custom" ? "custom" : "presets"}
            onChange={(v) => setSource(v as "presets" | "custom")}
            data={[
              { value: "presets", label: textOf("optPresets") },
              { value: "custom", label: textOf("optCustom") },
            ]}
          />
          {source === "custom" ? (
            <Card withBorder padding="md">
              <Text>{textOf("optScratchQuestion")}</Text>
              <Text fw={600}>{textOf("optScratch")}</Text>
              <Text size="sm" c="dimmed">
                {textOf("optScratchText")}
              </Text>
            </Card>
          ) : (
            <PresetList selected={preset} onSelect={setPreset} />
          )}
          <Group mt="md">
            <Button onClick={() => props.onConfigure(source === "custom" ? 3 : preset)}>
              {textOf("optConfigure")}
            </Button>
          </Group>
        </Card>
      )}
      <Footer onBack={props.onBack} />
    </Stack>
  );
}

function Footer({ onBack, onNext, children }: { onBack: () => void; onNext?: () => void; children?: React.ReactNode }) {
  return (
    <Group
      justify="space-between"
      style={{ position: "sticky", bottom: 0, padding: "12px 0", background: "var(--mantine-color-body)" }}
    >
      <Button variant="default" onClick={onBack}>
        {textOf("optBack")}
      </Button>
      <Group>
        {children}
        {onNext && <Button onClick={onNext}>{textOf("optContinue")}</Button>}
      </Group>
    </Group>
  );
}

function TweakSwitch({
  row,
  value,
  onChange,
}: {
  row: TweakRow;
  value: boolean | null;
  onChange: (v: boolean | null) => void;
}) {
  return (
    <SegmentedControl
      size="xs"
      aria-label={row.title}
      value={toChoice(value)}
      onChange={(c) => onChange(fromChoice(c))}
      data={row.options.map((o) => ({ value: o.value === null ? "skip" : String(o.value), label: o.label }))}
    />
  );
}

// An info button opening the explanation of a row: its title, paragraph and, for a tweak, what
// each choice does.
function InfoButton({
  label,
  title,
  text,
  choices,
}: {
  label: string;
  title: string;
  text: string;
  choices?: { label: string; explanation: string }[];
}) {
  return (
    <Popover width={360} position="bottom-start" withArrow shadow="md" trapFocus returnFocus>
      <Popover.Target>
        <ActionIcon variant="subtle" color="gray" size="sm" aria-label={label}>
          <Icon name="info" size={14} />
        </ActionIcon>
      </Popover.Target>
      <Popover.Dropdown>
        <Text fw={600} size="sm">
          {title}
        </Text>
        <Text size="sm" mt={4}>
          {text}
        </Text>
        {choices && (
          <Stack gap={4} mt="xs">
            {choices.map((c) => (
              <Text key={c.label} size="xs">
                <Text span fw={600} size="xs">
                  {c.label}:{" "}
                </Text>
                {c.explanation}
              </Text>
            ))}
          </Stack>
        )}
      </Popover.Dropdown>
    </Popover>
  );
}

function TweaksStep(props: {
  config: OptimizerConfig;
  setConfig: (u: (c: OptimizerConfig) => OptimizerConfig) => void;
  win11: boolean;
  caseOne: boolean;
  onBack: () => void;
  onNext: () => void;
  onPersonalize: () => void;
}) {
  const { config, setConfig, win11, caseOne } = props;
  const locale = i18n.locale;
  const groups = useMemo(() => tweakGroups(win11, caseOne), [win11, caseOne, locale]);
  const [open, setOpen] = useState<string | null>(groups[0]?.name ?? null);
  const [lastValue, setLastValue] = useState<number>(config.priority_separation ?? defaultPrioritySeparation);
  const set = (key: BooleanTweakKey, v: boolean | null) => setConfig((c) => ({ ...c, [key]: v }));
  return (
    <Stack>
      <Title order={2}>{textOf("optTweaksTitle")}</Title>
      <Text c="dimmed">{textOf("optTweaksSubtitle")}</Text>
      <Alert title={textOf("optPersonalizeNote")}>
        <Text size="sm">{textOf(win11 ? "optPersonalizeWin11" : "optPersonalizeOther")}</Text>
        <Button mt="xs" size="xs" variant="light" onClick={props.onPersonalize}>
          {textOf("optOpenPersonalize")}
        </Button>
      </Alert>
      <Accordion value={open} onChange={setOpen} variant="separated">
        {groups.map((group) => {
          const badge = groupBadge(config, group.rows);
          return (
            <Accordion.Item key={group.name} value={group.name}>
              <Accordion.Control>
                <Group justify="space-between" pr="md">
                  <Text fw={600}>{textOf(group.name)}</Text>
                  <Badge color={badge.tone === "success" ? "green" : badge.tone === "warning" ? "yellow" : "gray"}>
                    {textOf("optGroupBadge", { 0: badge.optimized, 1: badge.total })}
                  </Badge>
                </Group>
              </Accordion.Control>
              <Accordion.Panel>
                {/* Only the open group's rows are mounted: a closed group costs nothing to draw. */}
                {open === group.name && (
                  <Stack gap="xs">
                    {group.rows.map((row) => (
                      <Group key={row.key} justify="space-between" wrap="nowrap" data-tweak={row.key}>
                        <div>
                          <Group gap={6}>
                            <Text fw={500}>{row.title}</Text>
                            {row.badge && (
                              <Badge
                                size="xs"
                                color={
                                  row.badge[1] === "success" ? "green" : row.badge[1] === "warning" ? "yellow" : "gray"
                                }
                              >
                                {row.badge[0]}
                              </Badge>
                            )}
                            <InfoButton
                              label={textOf("optTwInfoButton", { title: row.infoTitle })}
                              title={row.infoTitle}
                              text={row.about}
                              choices={row.options}
                            />
                          </Group>
                          <Text size="xs" c="dimmed">
                            {row.description}
                          </Text>
                        </div>
                        <TweakSwitch row={row} value={config[row.key]} onChange={(v) => set(row.key, v)} />
                      </Group>
                    ))}
                    {group.name === "optGroupSystem" && (
                      <Stack gap={4} data-tweak="priority_separation">
                        <Group gap={6}>
                          <Text fw={500}>{textOf("optPriority")}</Text>
                          <InfoButton
                            label={textOf("optPriorityInfoButton")}
                            title={textOf("optPriorityWarningLabel")}
                            text={textOf("optPriorityWarning")}
                          />
                        </Group>
                        <Text size="xs" c="dimmed">
                          {textOf("optPriorityLine")}
                        </Text>
                        <SegmentedControl
                          size="xs"
                          aria-label={textOf("optPriorityAction")}
                          value={config.priority_separation === null ? "skip" : "set"}
                          onChange={(v) =>
                            setConfig((c) => ({ ...c, priority_separation: v === "set" ? lastValue : null }))
                          }
                          data={[
                            { value: "skip", label: textOf("optSkip") },
                            { value: "set", label: textOf("optSetValue") },
                          ]}
                        />
                        {config.priority_separation !== null && (
                          <>
                            <NumberInput
                              label={textOf("optPriorityValue")}
                              min={0}
                              max={4294967295}
                              step={1}
                              value={config.priority_separation}
                              onChange={(v) => {
                                const n = prioritySeparationInput(v);
                                if (n === null) return;
                                setLastValue(n);
                                setConfig((c) => ({ ...c, priority_separation: n }));
                              }}
                            />
                            <Text size="xs">
                              {textOf("optHexadecimal", { hex: hexText(config.priority_separation) })}
                            </Text>
                          </>
                        )}
                      </Stack>
                    )}
                  </Stack>
                )}
              </Accordion.Panel>
            </Accordion.Item>
          );
        })}
      </Accordion>
      <Footer onBack={props.onBack} onNext={props.onNext} />
    </Stack>
  );
}

function DebloatStep(props: {
  config: OptimizerConfig;
  setConfig: (u: (c: OptimizerConfig) => OptimizerConfig) => void;
  programs: string[];
  onBack: () => void;
  onNext: () => void;
}) {
  const { config, setConfig } = props;
  const [search, setSearch] = useState("");
  const candidates = useMemo(() => debloatCandidates(props.programs), [props.programs]);
  const filtered = filterCandidates(candidates, search);
  const count = selectedCandidates(config.debloat, candidates).length;
  const toggle = (name: string, on: boolean) =>
    setConfig((c) => ({
      ...c,
      debloat: on ? [...c.debloat.filter((n) => n !== name), name] : c.debloat.filter((n) => n !== name),
    }));
  return (
    <Stack>
      <Title order={2}>{textOf("optDebloatTitle")}</Title>
      <Text c="dimmed">{textOf("optDebloatSubtitle")}</Text>
      <Group>
        <TextInput
          aria-label={textOf("optSearch")}
          placeholder={textOf("optSearch")}
          value={search}
          onChange={(e) => setSearch(e.currentTarget.value)}
        />
        <Button
          variant="light"
          disabled={filtered.length === 0}
          onClick={() => setConfig((c) => ({ ...c, debloat: toggleSelectAll(c.debloat, filtered) }))}
        >
          {textOf("optSelectAll")}
        </Button>
        <Text size="sm">{`${textOf("optAppsSelected")} ${count}`}</Text>
        <Text size="sm">{`${textOf("optFreed")} ${freedText(count)}`}</Text>
      </Group>
      {candidates.length === 0 ? (
        <Text>{textOf("optNoBloatware")}</Text>
      ) : filtered.length === 0 ? (
        <Text>{textOf("optNoMatches")}</Text>
      ) : (
        <SimpleGrid cols={3} data-debloat-list>
          {filtered.map((name) => (
            <Switch
              key={name}
              label={debloatDisplayName(name)}
              checked={config.debloat.includes(name)}
              onChange={(e) => toggle(name, e.currentTarget.checked)}
            />
          ))}
        </SimpleGrid>
      )}
      <Footer onBack={props.onBack} onNext={props.onNext} />
    </Stack>
  );
}

const serviceChoiceData = () => [
  { value: "skip", label: textOf("optSkip") },
  { value: "optimized", label: textOf("optOptimize") },
  { value: "default", label: textOf("optDefault") },
];
const choiceToValue = (c: string) => (c === "optimized" ? false : c === "default" ? true : null);

function categoryChoice(config: OptimizerConfig, services: readonly string[]): string | null {
  const values = new Set(services.map((s) => config.services[s] ?? null));
  return values.size === 1 ? valueChoice([...values][0] ?? null) : null;
}

export function ServicesStep(props: {
  config: OptimizerConfig;
  setConfig: (u: (c: OptimizerConfig) => OptimizerConfig) => void;
  serviceState: Record<string, string>;
  writeState: (s: never) => void;
  onBack: () => void;
  onNext: () => void;
}) {
  const { config, setConfig } = props;
  const [pendingAll, setPendingAll] = useState<string | null>(null);
  const setCategories = (keys: readonly string[], choice: string) => {
    const value = choiceToValue(choice);
    setConfig((c) => {
      const services = { ...c.services };
      for (const cat of serviceCategories)
        if (keys.includes(cat.key)) for (const s of cat.services) services[s] = value;
      return { ...c, services };
    });
    const state = { ...props.serviceState };
    for (const k of keys) state[k] = choice;
    props.writeState(state as never);
  };
  return (
    <Stack>
      <Title order={2}>{textOf("optServicesTitle")}</Title>
      <Card withBorder padding="md">
        <Text fw={600}>{textOf("optCategoryAction")}</Text>
        <Text size="sm">{textOf("optCategoryActionText")}</Text>
        <Text size="sm">{`${textOf("optSkip")}: ${textOf("optCategorySkip")}`}</Text>
        <Text size="sm">{`${textOf("optOptimize")}: ${textOf("optCategoryOptimize")}`}</Text>
        <Text size="sm">{`${textOf("optDefault")}: ${textOf("optCategoryDefault")}`}</Text>
      </Card>
      <SimpleGrid cols={2}>
        {serviceCategories.map((cat) => {
          const choice = categoryChoice(config, cat.services);
          return (
            <Card key={cat.key} withBorder padding="md" data-service-category={cat.key}>
              <Group justify="space-between">
                <Text fw={600}>{serviceCategoryTitle(cat.key)}</Text>
                {choice === null && <Badge color="gray">{textOf("optMixed")}</Badge>}
              </Group>
              <SegmentedControl
                mt="xs"
                aria-label={serviceCategoryTitle(cat.key)}
                value={choice ?? ""}
                onChange={(c) => setCategories([cat.key], c)}
                data={serviceChoiceData()}
              />
            </Card>
          );
        })}
        <Card withBorder padding="md">
          <Text fw={600}>{textOf("optApplyAll")}</Text>
          <Text size="sm">{textOf("optApplyAllText")}</Text>
          <SegmentedControl
            mt="xs"
            aria-label={textOf("optApplyAll")}
            value=""
            onChange={setPendingAll}
            data={serviceChoiceData()}
          />
        </Card>
      </SimpleGrid>
      <Modal opened={pendingAll !== null} onClose={() => setPendingAll(null)} title={textOf("optApplyAllTitle")}>
        <Text size="sm">{textOf("optApplyAllConfirm")}</Text>
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={() => setPendingAll(null)}>
            {textOf("optCancel")}
          </Button>
          <Button
            onClick={() => {
              setCategories(
                serviceCategories.map((c) => c.key),
                pendingAll ?? "skip",
              );
              setPendingAll(null);
            }}
          >
            {textOf("optApply")}
          </Button>
        </Group>
      </Modal>
      <Footer onBack={props.onBack} onNext={props.onNext} />
    </Stack>
  );
}

function FinishStep(props: {
  config: OptimizerConfig;
  programs: string[];
  win11: boolean;
  caseOne: boolean;
  firstRun: boolean;
  isConnected: boolean;
  configs: ConfigsSnapshot;
  onBack: () => void;
  onRun: () => void;
}) {
  const { config, configs } = props;
  const [saving, setSaving] = useState(false);
  const [name, setName] = useState("");
  const rows = tweakGroups(props.win11, props.caseOne).flatMap((g) => g.rows);
  const candidates = debloatCandidates(props.programs);
  const chosen = selectedCandidates(config.debloat, candidates);
  const byChoice = (choice: string) =>
    serviceCategories
      .filter((c) => categoryChoice(config, c.services) === choice)
      .map((c) => serviceCategoryTitle(c.key));
  const optionLabel = (row: TweakRow) => {
    const v = config[row.key];
    return v === null || v === undefined
      ? textOf("optNoChange")
      : (row.options.find((o) => o.value === v)?.label ?? textOf("optNoChange"));
  };
  return (
    <Stack>
      <Title order={2}>{textOf("optFinishTitle")}</Title>
      <Text c="dimmed">{textOf("optFinishSubtitle")}</Text>
      {props.firstRun && <Alert color="yellow">{textOf("optFirstRun")}</Alert>}
      <SimpleGrid cols={3}>
        <Card withBorder padding="md" data-finish-card="tweaks">
          <Title order={4}>{textOf("optStepTweaks")}</Title>
          <Text size="sm">{`${textOf("optPriority")}: ${config.priority_separation === null ? textOf("optNoChange") : prioritySeparationText(config.priority_separation)}`}</Text>
          {rows.map((row) => (
            <Text key={row.key} size="sm">{`${row.title}: ${optionLabel(row)}`}</Text>
          ))}
        </Card>
        <Card withBorder padding="md" data-finish-card="debloat">
          <Title order={4}>{textOf("optStepDebloat")}</Title>
          {chosen.length === 0 ? (
            <Text size="sm">{textOf("optNoPrograms")}</Text>
          ) : (
            chosen.map((n) => (
              <Text key={n} size="sm">
                {debloatDisplayName(n)}
              </Text>
            ))
          )}
        </Card>
        <Card withBorder padding="md" data-finish-card="services">
          <Title order={4}>{textOf("optStepServices")}</Title>
          {(
            [
              ["optOptimizedCategories", "optimized"],
              ["optDefaultCategories", "default"],
              ["optSkippedCategories", "skip"],
            ] as const
          ).map(([label, choice]) => {
            const titles = byChoice(choice);
            return (
              <Text
                key={label}
                size="sm"
              >{`${textOf(label)} (${titles.length}): ${titles.length === 0 ? textOf("optNone") : titles.join(", ")}`}</Text>
            );
          })}
        </Card>
      </SimpleGrid>
      {configs.hydrationStatus === "error" && (
        <Text c="red" size="sm">
          {textOf("optSavedFailed")}
        </Text>
      )}
      {configs.syncStatus === "error" && (
        <Group>
          <Text c="red" size="sm">
            {textOf("optSaveFailed")}
          </Text>
          <Button size="xs" variant="light" onClick={() => void optimizerConfigs.retrySave()}>
            {textOf("optRetrySave")}
          </Button>
        </Group>
      )}
      <Footer onBack={props.onBack}>
        <Button variant="default" disabled={configs.hydrationStatus !== "ready"} onClick={() => setSaving(true)}>
          {textOf("optSaveConfiguration")}
        </Button>
        <Button
          disabled={!props.isConnected}
          title={props.isConnected ? undefined : textOf("optServiceDisconnected")}
          onClick={props.onRun}
        >
          {textOf("optRunOptimizer")}
        </Button>
      </Footer>
      <Modal opened={saving} onClose={() => setSaving(false)} title={textOf("optSaveTitle")}>
        <Text size="sm">{textOf("optSaveText")}</Text>
        <TextInput
          mt="sm"
          label={textOf("optConfigName")}
          value={name}
          onChange={(e) => setName(e.currentTarget.value)}
        />
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={() => setSaving(false)}>
            {textOf("optCancel")}
          </Button>
          <Button
            disabled={name.trim() === ""}
            onClick={() => {
              optimizerConfigs.add(name.trim(), { ...config, skip_restore_points: null });
              setSaving(false);
              setName("");
            }}
          >
            {textOf("optSaveConfiguration")}
          </Button>
        </Group>
      </Modal>
    </Stack>
  );
}

function RestorePointGuide({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const open = () =>
    invoke("open_restore_point_utility", {}).catch((error: unknown) =>
      safeLogError(`Failed to open restore point utility: ${errorText(error)}`),
    );
  return (
    <Modal opened={opened} onClose={onClose} title={textOf("optGuideTitle")}>
      <Stack>
        <Text fw={600}>{textOf("optGuideStep", { n: 1 })}</Text>
        <Button onClick={() => void open()}>{textOf("optOpenRestoreUtility")}</Button>
        <Text fw={600}>{textOf("optGuideStep", { n: 2 })}</Text>
        <Text size="sm">{textOf("optGuideStep2")}</Text>
        <Text fw={600}>{textOf("optGuideStep", { n: 3 })}</Text>
        <Text size="sm">{textOf("optGuideStep3")}</Text>
        <Text fw={600}>{textOf("optGuideStep", { n: 4 })}</Text>
        <Text size="sm">{textOf("optGuideStep4")}</Text>
      </Stack>
    </Modal>
  );
}
