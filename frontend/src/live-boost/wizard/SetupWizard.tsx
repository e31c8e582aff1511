"use client";
// The six-step setup wizard of /live-boost. It keeps nothing of its own: every choice is written
// to the live boost store the moment it is made, so leaving the page and coming back resumes at
// the same step with the same choices; the last step marks the setup completed and switches the
// live boost on.
import { Alert, Button, Switch } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { create } from "zustand";
import { invoke } from "../../shell/bridge/bridge";
import { errorText, safeLogError } from "../../shell/bridge/errors";
import { GuideLink } from "../../shell/kit/GuideLink";
import { Icon } from "../../shell/kit/icons";
import type { GuideKey } from "../../shell/navigation/navigation";
import { textOf } from "../../shell/kit/texts";
import { useOptionValues, useOptionsDispatch } from "../../shell/options/OptionsStateProvider";
import { writeOption } from "../../shell/options/store";
import { registerPersistedStore } from "../../shell/stores/persisted";
import { trayRule } from "../../shell/options/trayRules";
import { toggleWindowsStartup } from "../../shell/options/windowsStartup";
import type { PresetKind } from "../background/editor";
import { PresetsManager } from "../background/PresetViews";
import {
  coreDirectorOptions,
  isolationOptions,
  isolationPresetLabel,
  serviceControlOptions,
  serviceControlPresetLabel,
} from "../presets";
import {
  selectIsolationPresets,
  selectServiceControlPresets,
  wizardSteps,
  type CoreDirectorMode,
  type LiveBoostStore,
  type SetupContext,
  type WizardStep,
} from "../store";
import { bridgeGameModeDeps, GameModeCheck, type GameModeNotice } from "./gameMode";
import { OptionPicker } from "./OptionPicker";
import { checkBootAfterReport, firstReportStamp } from "./restartNote";
import css from "./wizard.module.css";

const stepLabels: Record<WizardStep, string> = {
  overview: "lbStepOverview",
  game_mode: "lbStepGameMode",
  core_director: "lbStepCoreDirector",
  background_control: "lbStepBackgroundControl",
  startup: "lbStepStartup",
  confirmation: "lbStepConfirm",
};
const stepArticles: Record<WizardStep, GuideKey> = {
  overview: "liveBoostSetup",
  game_mode: "liveBoostSetup",
  core_director: "coreDirector",
  background_control: "backgroundControl",
  startup: "liveBoostSetup",
  confirmation: "liveBoostSetup",
};
const titles: Record<SetupContext, string> = {
  first_use: "lbWizardTitleFirstUse",
  restart_setup: "lbWizardTitleRestart",
  from_optimizer: "lbWizardTitleFromOptimizer",
};
const confirmTexts: Record<SetupContext, string> = {
  first_use: "lbConfirmFirstUse",
  restart_setup: "lbConfirmRestart",
  from_optimizer: "lbConfirmFromOptimizer",
};
const modeNames: Record<CoreDirectorMode, string> = {
  auto: "lbModeAutoTitle",
  manual: "lbModeManualTitle",
  disabled: "lbModeOffTitle",
};

const danger = (text: string) => notifications.show({ color: "red", message: text });
const success = (text: string) => notifications.show({ color: "green", message: text });

export function SetupWizard({ store }: { store: LiveBoostStore }) {
  useLingui();
  const step = store((s) => s.currentStep);
  const context = store((s) => s.setupContext);
  const pendingRestart = store((s) => s.pendingSystemRestart);
  const { setStep } = store((s) => s.actions);
  const index = Math.max(0, wizardSteps.indexOf(step));
  const game = useGameModeCheck(step === "game_mode");
  useRestartCheck(store, pendingRestart);

  const go = (by: number) => setStep(wizardSteps[Math.min(wizardSteps.length - 1, Math.max(0, index + by))]!);
  const continueFromGameMode = (on: boolean) => {
    store.getState().actions.setGameModeCheckSkipped(on);
    if (on) danger(textOf("lbGameModeStillOn"));
    setStep("core_director");
  };
  const primary = (): { label: string; disabled?: boolean; run(): void } => {
    switch (step) {
      case "overview":
        return { label: textOf("lbGetStarted"), run: () => go(1) };
      case "game_mode":
        return {
          label: textOf("lbContinue"),
          disabled: !game.state.checked || game.state.checking || game.state.enabled,
          run: () => continueFromGameMode(false),
        };
      case "confirmation":
        return { label: textOf("lbActivate"), run: () => activate(store) };
      default:
        return { label: textOf("lbContinue"), run: () => go(1) };
    }
  };
  const p = primary();
  const titleRef = useRef<HTMLHeadingElement>(null);
  const first = useRef(true);
  useEffect(() => {
    // A new step takes the focus to its heading, as a new page would.
    if (first.current) first.current = false;
    else titleRef.current?.focus();
  }, [step]);

  return (
    <div className={css.wizard} data-wizard-step={step}>
      <GuideLink article={stepArticles[step]} placement="header" />
      <div className={css.intro}>
        <h2 className={css.title}>{textOf(titles[context] ?? titles.first_use)}</h2>
        <p className={css.lead}>{textOf("lbWizardIntro")}</p>
      </div>
      <ol className={css.steps} aria-label={textOf("lbSetupSteps")}>
        {wizardSteps.map((s, i) => (
          <li
            key={s}
            className={i < index ? css.stepDone : i === index ? css.stepActive : css.step}
            aria-current={i === index ? "step" : undefined}
          >
            <span className={css.stepDot} aria-hidden>
              {i < index ? <Icon name="check" size={12} stroke={2.5} /> : i + 1}
            </span>
            <span className={css.stepLabel} title={textOf(stepLabels[s])}>
              {textOf(stepLabels[s])}
            </span>
          </li>
        ))}
      </ol>
      {pendingRestart && (
        <Alert
          color="yellow"
          variant="light"
          title={textOf("lbRestartRequired")}
          icon={<Icon name="warning" size={18} />}
          className={css.restart}
        >
          {textOf("lbRestartRequiredText")}
        </Alert>
      )}
      <section className={css.body} aria-labelledby="live-boost-step-heading">
        <StepBody
          step={step}
          store={store}
          game={game}
          onContinueWithGameMode={() => continueFromGameMode(true)}
          headingRef={titleRef}
        />
      </section>
      <div className={css.footer}>
        <Button
          variant="default"
          onClick={() => go(-1)}
          className={css.back}
          style={index === 0 ? { visibility: "hidden" } : undefined}
          aria-hidden={index === 0 || undefined}
          tabIndex={index === 0 ? -1 : undefined}
        >
          {textOf("lbBack")}
        </Button>
        <Button
          onClick={p.run}
          disabled={p.disabled}
          className={css.primary}
          rightSection={
            step === "confirmation" ? <Icon name="bolt" size={16} /> : <Icon name="chevronRight" size={16} />
          }
        >
          {p.label}
        </Button>
      </div>
    </div>
  );
}

function activate(store: LiveBoostStore): void {
  const s = store.getState();
  s.actions.completeSetup({
    enabled: true,
    hasCompletedSetup: true,
    coreDirectorMode: s.coreDirectorMode,
    gameModeCheckSkipped: s.gameModeCheckSkipped,
    serviceOptimizerProfile: s.serviceOptimizerProfile,
  });
}

// --- Steps -----------------------------------------------------------------------------------------

type GameMode = ReturnType<typeof useGameModeCheck>;

function StepBody({
  step,
  store,
  game,
  onContinueWithGameMode,
  headingRef,
}: {
  step: WizardStep;
  store: LiveBoostStore;
  game: GameMode;
  onContinueWithGameMode(): void;
  headingRef: React.RefObject<HTMLHeadingElement | null>;
}) {
  const heading = (name: string) => (
    <h3 id="live-boost-step-heading" className={css.stepHeading} tabIndex={-1} ref={headingRef}>
      {textOf(name)}
    </h3>
  );
  switch (step) {
    case "overview":
      return <Overview heading={heading("lbStepOverview")} />;
    case "game_mode":
      return (
        <GameModeStep
          heading={heading("lbGameModeHeading")}
          game={game}
          onContinueWithGameMode={onContinueWithGameMode}
        />
      );
    case "core_director":
      return <CoreDirectorStep heading={heading("lbStepCoreDirector")} store={store} />;
    case "background_control":
      return <BackgroundControlStep heading={heading("lbStepBackgroundControl")} store={store} />;
    case "startup":
      return <StartupStep heading={heading("lbStartupHeading")} />;
    case "confirmation":
      return <ConfirmationStep heading={heading("lbConfirmHeading")} store={store} />;
  }
}

function Card({
  title,
  text,
  icon,
  children,
  action,
}: {
  title: string;
  text?: string;
  icon?: string;
  children?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className={css.card}>
      <div className={css.cardHead}>
        {icon && (
          <span className={css.cardIcon} aria-hidden>
            <Icon name={icon} size={18} />
          </span>
        )}
        <div className={css.cardTitles}>
          <h4 className={css.cardTitle}>{title}</h4>
          {text && <p className={css.cardText}>{text}</p>}
        </div>
        {action}
      </div>
      {children}
    </div>
  );
}

function Overview({ heading }: { heading: ReactNode }) {
  const how = [
    ["monitor", "lbHowDetects", "lbHowDetectsText"],
    ["bolt", "lbHowApplies", "lbHowAppliesText"],
    ["refresh", "lbHowRemoves", "lbHowRemovesText"],
  ] as const;
  return (
    <>
      {heading}
      <p className={css.text}>{textOf("lbOverviewText")}</p>
      <Card title={textOf("lbHowItWorks")} icon="info">
        <ol className={css.how}>
          {how.map(([icon, title, text]) => (
            <li key={title}>
              <span className={css.howIcon} aria-hidden>
                <Icon name={icon} size={16} />
              </span>
              <span>
                <strong>{textOf(title)}</strong>
                <span className={css.howText}>{textOf(text)}</span>
              </span>
            </li>
          ))}
        </ol>
      </Card>
      <Card title={textOf("lbActiveOptimizations")} icon="sparkle">
        <div className={css.features}>
          <div className={css.feature}>
            <h5 className={css.featureTitle}>{textOf("lbStepCoreDirector")}</h5>
            <p className={css.cardText}>{textOf("lbCoreDirectorExplain")}</p>
            <p className={css.overline}>{textOf("lbWhyNotBat")}</p>
            <p className={css.cardText}>{textOf("lbWhyNotBatText")}</p>
            <p className={css.overline}>{textOf("lbMasksVsSets")}</p>
            <p className={css.cardText}>{textOf("lbMasksVsSetsText")}</p>
          </div>
          <div className={css.feature}>
            <h5 className={css.featureTitle}>{textOf("lbStepBackgroundControl")}</h5>
            <p className={css.cardText}>{textOf("lbBackgroundControlExplain")}</p>
            <ul className={css.bullets}>
              <li>
                <strong>{textOf("lbServiceControl")}</strong> — {textOf("lbServiceControlFeature")}
              </li>
              <li>
                <strong>{textOf("lbBackgroundIsolation")}</strong> — {textOf("lbBackgroundIsolationFeature")}
              </li>
            </ul>
          </div>
        </div>
      </Card>
    </>
  );
}

function useGameModeCheck(active: boolean) {
  const check = useMemo(
    () =>
      new GameModeCheck(
        bridgeGameModeDeps((n: GameModeNotice) =>
          n === "disabled" ? success(textOf("lbGameModeDisabled")) : danger(textOf("lbGameModeDisableFailed")),
        ),
      ),
    // One check per visit of the step.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [active],
  );
  useEffect(() => {
    if (!active) return;
    check.mount();
    return () => check.unmount();
  }, [check, active]);
  const state = useSyncExternalStore(check.subscribe, check.snapshot, check.snapshot);
  return { state, check };
}

function GameModeStep({
  heading,
  game,
  onContinueWithGameMode,
}: {
  heading: ReactNode;
  game: GameMode;
  onContinueWithGameMode(): void;
}) {
  const { state, check } = game;
  const busy = state.disabling;
  let status: ReactNode;
  if (state.checking && !busy)
    status = <StatusLine tone="neutral" icon="refresh" spinning title={textOf("lbCheckingGameMode")} />;
  else if (state.enabled)
    status = (
      <>
        <StatusLine tone="warning" icon="warning" title={textOf("lbGameModeOn")} text={textOf("lbGameModeOnText")} />
        <div className={css.actions}>
          <Button onClick={() => void check.disable()} loading={busy} disabled={busy}>
            {textOf("lbTurnOffGameMode")}
          </Button>
          <Button variant="default" onClick={onContinueWithGameMode} disabled={busy}>
            {textOf("lbContinueWithGameMode")}
          </Button>
        </div>
        {state.failed && (
          <p className={css.failure} role="status">
            <Icon name="warning" size={14} /> {textOf("lbGameModeDisableFailedMark")}
          </p>
        )}
      </>
    );
  else
    status = (
      <>
        <StatusLine tone="good" icon="check" title={textOf("lbGameModeOff")} text={textOf("lbGameModeOffText")} />
        <div className={css.actions}>
          <Button variant="default" onClick={() => void check.check()} leftSection={<Icon name="refresh" size={16} />}>
            {textOf("lbCheckAgain")}
          </Button>
        </div>
      </>
    );
  return (
    <>
      {heading}
      <p className={css.text}>{textOf("lbGameModeText")}</p>
      <Card title={textOf("lbCompatibilityCheck")} icon="monitor">
        <div className={css.gameModeStatus} aria-live="polite" aria-busy={state.checking || busy}>
          {status}
        </div>
      </Card>
    </>
  );
}

function StatusLine({
  tone,
  icon,
  title,
  text,
  spinning,
}: {
  tone: "good" | "warning" | "neutral";
  icon: string;
  title: string;
  text?: string;
  spinning?: boolean;
}) {
  return (
    <div className={css.statusLine} data-tone={tone}>
      <span className={spinning ? css.statusIconSpinning : css.statusIcon} aria-hidden>
        <Icon name={icon} size={18} />
      </span>
      <span className={css.statusTexts}>
        <span className={css.statusTitle}>{title}</span>
        {text && <span className={css.cardText}>{text}</span>}
      </span>
    </div>
  );
}

function CoreDirectorStep({ heading, store }: { heading: ReactNode; store: LiveBoostStore }) {
  const mode = store((s) => s.coreDirectorMode);
  const { setCoreDirectorMode } = store((s) => s.actions);
  return (
    <>
      {heading}
      <p className={css.text}>{textOf("lbCoreDirectorText")}</p>
      <Alert color="yellow" variant="light" icon={<Icon name="warning" size={18} />} className={css.inlineAlert}>
        {textOf("lbCoreDirectorConflict")}
      </Alert>
      <Card title={textOf("lbCoreDirectorModeCard")} icon="bolt">
        <OptionPicker
          label={textOf("lbCoreDirectorModeCard")}
          options={coreDirectorOptions()}
          value={mode}
          onChange={(m) => setCoreDirectorMode(m as CoreDirectorMode)}
        />
      </Card>
    </>
  );
}

function BackgroundControlStep({ heading, store }: { heading: ReactNode; store: LiveBoostStore }) {
  const service = store((s) => s.serviceOptimizerProfile);
  const isolation = store((s) => s.backgroundIsolationPreset);
  const servicePresets = store(selectServiceControlPresets);
  const isolationPresets = store(selectIsolationPresets);
  const { setServiceOptimizerProfile, setBackgroundIsolationPreset } = store((s) => s.actions);
  // The kind stays while the dialog closes, so its title does not change during the fade.
  const [managing, setManaging] = useState<{ kind: PresetKind; open: boolean }>({
    kind: "serviceControl",
    open: false,
  });
  const manage = (kind: PresetKind, label: string) => (
    <Button size="xs" variant="default" onClick={() => setManaging({ kind, open: true })}>
      {textOf(label)}
    </Button>
  );
  return (
    <>
      {heading}
      <p className={css.text}>{textOf("lbBackgroundControlText")}</p>
      <Card
        title={textOf("lbServiceControl")}
        text={textOf("lbServiceControlCardText")}
        icon="adjustmentsHorizontal"
        action={manage("serviceControl", "lbManagePresets")}
      >
        <OptionPicker
          label={textOf("lbServiceControl")}
          options={serviceControlOptions(servicePresets)}
          value={service}
          onChange={setServiceOptimizerProfile}
        />
      </Card>
      <Card
        title={textOf("lbBackgroundIsolation")}
        text={textOf("lbIsolationCardText")}
        icon="liveBoost"
        action={manage("isolation", "lbManageIsolationPresets")}
      >
        <OptionPicker
          label={textOf("lbBackgroundIsolation")}
          options={isolationOptions(isolationPresets)}
          value={isolation}
          onChange={setBackgroundIsolationPreset}
        />
      </Card>
      <PresetsManager
        kind={managing.kind}
        store={store}
        opened={managing.open}
        onClose={() => setManaging((m) => ({ ...m, open: false }))}
      />
    </>
  );
}

function StartupStep({ heading }: { heading: ReactNode }) {
  const options = useOptionValues("minimizeToTray", "startMinimized", "trayIcon", "windowsStartup");
  const dispatch = useOptionsDispatch();
  const [busy, setBusy] = useState(false);
  const setAutostart = async (on: boolean) =>
    toggleWindowsStartup(on, {
      onSuccess: (enabled) => writeOption(dispatch, "windowsStartup", enabled),
      onFailure: () => danger(textOf("lbStartupFailed")),
    });
  const toggleStartup = async (on: boolean) => {
    setBusy(true);
    await setAutostart(on);
    setBusy(false);
  };
  const toggleMinimized = async (on: boolean) => {
    const { writes, action } = trayRule(options, "startMinimized", on);
    for (const [key, value] of Object.entries(writes))
      writeOption(dispatch, key as "startMinimized" | "trayIcon", value);
    if (action === "start")
      invoke("start_tray_app", { target: "main" }).catch((error: unknown) => {
        danger(textOf("lbTrayStartFailed"));
        safeLogError(`failed to start tray app: ${errorText(error)}`);
      });
    if (on && !options.windowsStartup) await toggleStartup(true);
  };
  const allSet = options.windowsStartup && options.startMinimized;
  return (
    <>
      {heading}
      <p className={css.text}>{textOf("lbStartupText")}</p>
      <Card title={textOf("lbStartupOptions")} text={textOf("lbStartupOptionsText")} icon="monitor">
        {allSet ? (
          <Alert color="green" variant="light" icon={<Icon name="check" size={18} />} className={css.allSet}>
            {textOf("lbStartupAllSet")}
          </Alert>
        ) : (
          <div className={css.switches}>
            <Switch
              size="md"
              checked={options.windowsStartup}
              disabled={busy}
              onChange={(e) => void toggleStartup(e.currentTarget.checked)}
              label={textOf("lbLaunchAtStartup")}
              description={textOf("lbLaunchAtStartupText")}
              className={css.switchRow}
            />
            <Switch
              size="md"
              checked={options.startMinimized}
              disabled={busy}
              onChange={(e) => void toggleMinimized(e.currentTarget.checked)}
              label={textOf("lbStartMinimized")}
              description={textOf("lbStartMinimizedText")}
              className={css.switchRow}
            />
          </div>
        )}
      </Card>
    </>
  );
}

function ConfirmationStep({ heading, store }: { heading: ReactNode; store: LiveBoostStore }) {
  const s = store();
  const servicePresets = store(selectServiceControlPresets);
  const isolationPresets = store(selectIsolationPresets);
  const { windowsStartup, startMinimized } = useOptionValues("windowsStartup", "startMinimized");
  const onOff = (v: boolean) => textOf(v ? "lbEnabled" : "lbDisabled");
  const rows = (items: [string, string][]) => (
    <dl className={css.summary}>
      {items.map(([k, v]) => (
        <div key={k} className={css.summaryRow}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
  return (
    <>
      {heading}
      <p className={css.text}>{textOf(confirmTexts[s.setupContext] ?? confirmTexts.first_use)}</p>
      <div className={css.summaryCards}>
        <Card title={textOf("lbGamingBehavior")} icon="bolt">
          {rows([
            [textOf("lbCoreDirectorModeCard"), textOf(modeNames[s.coreDirectorMode])],
            [textOf("lbServiceControl"), serviceControlPresetLabel(s.serviceOptimizerProfile, servicePresets)],
            [textOf("lbBackgroundIsolation"), isolationPresetLabel(s.backgroundIsolationPreset, isolationPresets)],
            [
              textOf("lbGameModeCompatibility"),
              textOf(s.gameModeCheckSkipped ? "lbGameModeSkipped" : "lbGameModeChecked"),
            ],
          ])}
        </Card>
        <Card title={textOf("lbStartupHeading")} icon="monitor">
          {rows([
            [textOf("lbLaunchAtStartupSummary"), onOff(windowsStartup)],
            [textOf("lbStartInTray"), onOff(startMinimized)],
          ])}
        </Card>
      </div>
    </>
  );
}

// --- The pending-restart check -------------------------------------------------------------------

// The optimizer's report store, read only: its first report's run stamp.
const reportsStore = create<{ reports?: unknown }>(() => ({}));
let reportsSync: ReturnType<typeof registerPersistedStore> | null = null;

function useRestartCheck(store: LiveBoostStore, pending: boolean): void {
  const stamp = useSyncExternalStore(
    reportsStore.subscribe,
    () => firstReportStamp(reportsStore.getState().reports),
    () => null,
  );
  const checked = useRef(false);
  useEffect(() => {
    if (!pending) return;
    reportsSync ??= registerPersistedStore("optimizer_reports", reportsStore, { saveOnChange: false });
    reportsSync
      .start()
      .catch((error: unknown) => safeLogError(`[LiveBoostSetup] optimizer reports unavailable: ${errorText(error)}`));
  }, [pending]);
  useEffect(() => {
    if (!pending || stamp === null || checked.current) return;
    checked.current = true;
    void checkBootAfterReport(stamp, {
      bootTime: () => invoke("get_system_boot_time"),
      clearPending: () => store.getState().actions.setPendingSystemRestart(false),
      logError: safeLogError,
    });
  }, [pending, stamp, store]);
}
