"use client";
// The live boost dashboard: the status bar with the switch, the warnings, the running games, the
// two background actors and the installed games Zuzi Vizur recognises.
import { ActionIcon, Alert, Button, Loader, Switch, Tooltip } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { usePathname, useRouter } from "next/navigation";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { openUrl } from "../../shell/bridge/platform";
import { errorText } from "../../shell/bridge/errors";
import { invoke } from "../../shell/bridge/bridge";
import { GuideLink } from "../../shell/kit/GuideLink";
import { Icon } from "../../shell/kit/icons";
import { helpSite, normalisePath } from "../../shell/navigation/navigation";
import { textOf } from "../../shell/kit/texts";
import { useOptionValues } from "../../shell/options/OptionsStateProvider";
import { useInstalledGames } from "../games";
import { dedupeInstalledGames, gameKey, processKey } from "../keys";
import { isolationPresetLabel, serviceControlPresetLabel } from "../presets";
import { ActiveGameView, useActiveGame, type ActiveGameContextValue } from "../runtime/ActiveGameProvider";
import type { BackgroundIsolationState, ServiceControlState } from "../runtime/actors";
import { overrideAction, runtimeStatus, warningText, type RuntimeEntry, type RuntimeWarning } from "../runtime/status";
import type { CoreDirectorMode, LiveBoostStore } from "../store";
import {
  backgroundControlActive,
  barState,
  constraintLines,
  barTexts,
  groupTag,
  isolationCard,
  retryTexts,
  serviceCard,
  sortedDistinct,
  statusLine,
  supportedGroups,
  supportedTitlesPath,
  warningLine,
  type GameGroup,
} from "./model";
import { PresetsManager } from "../background/PresetViews";
import { Marked } from "./Marked";
import { useRuntimeSources, useTeardownView } from "./useRuntime";
import css from "./dashboard.module.css";

// Every "create a custom override" link: it asks the Advanced view to light the way to a
// running-process override, opens it, and goes to /live-boost when shown elsewhere.
const OverrideLink = createContext<(inner: string) => ReactNode>((inner) => inner);

function useOverrideLinkDrawer(store: LiveBoostStore): (inner: string) => ReactNode {
  const router = useRouter();
  const path = normalisePath(usePathname() ?? "/");
  return useCallback(
    (inner: string) => (
      <button
        type="button"
        className={css.link}
        data-override-link
        onClick={() => {
          const { setPendingArbitraryOverride, openAdvanced } = store.getState().actions;
          setPendingArbitraryOverride(true);
          openAdvanced();
          if (path !== liveBoostRoute) router.push(liveBoostRoute);
        }}
      >
        {inner}
      </button>
    ),
    [store, router, path],
  );
}
const liveBoostRoute = "/live-boost";

function Chips({ names }: { names: readonly string[] }) {
  return (
    <div className={css.chips}>
      {names.map((n) => (
        <span key={n} className={css.chip}>
          {n}
        </span>
      ))}
    </div>
  );
}

export function GameIcon({ src }: { src: string | null | undefined }) {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => setLoaded(false), [src]);
  return (
    <span className={css.gameIcon} aria-hidden>
      {src ? <img src={src} alt="" onLoad={() => setLoaded(true)} /> : null}
      <span className={css.fallback} data-hidden={Boolean(src) && loaded}>
        <Icon name="play" size={16} />
      </span>
    </span>
  );
}

export function Dashboard({ store }: { store: LiveBoostStore }) {
  useLingui();
  const s = store();
  const { windowsStartup } = useOptionValues("windowsStartup");
  const active = useActiveGame();
  const installed = useInstalledGames();
  const gameKeys = useMemo(() => {
    const keys = new Set(dedupeInstalledGames(installed.games).map(gameKey));
    for (const id of Object.keys(active.games)) keys.add(processKey(id));
    return [...keys];
  }, [installed.games, active.games]);
  const sources = useRuntimeSources(gameKeys, s.enabled && s.coreDirectorMode === "auto");
  const shown = useTeardownView({
    enabled: s.enabled,
    games: active.games,
    boostStates: active.boostStateByGameId,
    serviceControl: sources.serviceControl,
    backgroundIsolation: sources.backgroundIsolation,
  });
  const tearingDown = shown.phase === "tearing_down";
  const status = runtimeStatus({
    enabled: s.enabled,
    coreDirectorMode: s.coreDirectorMode,
    windowsStartup,
    gameModeCheckSkipped: s.gameModeCheckSkipped,
    games: shown.games,
    customProfilesByGameId: s.customProfilesByGameId,
    recommendations: sources.recommendations,
    serviceControl: shown.serviceControl,
    backgroundIsolation: shown.backgroundIsolation,
    boostStates: shown.boostStates,
  });
  const bar = barState(tearingDown, status, shown.serviceControl, shown.backgroundIsolation);
  const view: ActiveGameContextValue = useMemo(
    () => ({ ...active, games: shown.games, boostStateByGameId: shown.boostStates }),
    [active, shown.games, shown.boostStates],
  );
  // Games that still run (the view keeps closed ones during a tear-down).
  const gameDetected = Object.keys(active.games).length > 0;
  const [label, subtitle, description] = barTexts[bar.state];
  const overrideLink = useOverrideLinkDrawer(store);
  const on = bar.state === "boosting" || bar.state === "backgroundControl";
  return (
    <OverrideLink.Provider value={overrideLink}>
      <ActiveGameView value={view}>
        <div className={css.dashboard} data-view="dashboard" data-bar-state={bar.state}>
          <GuideLink article="liveBoostDashboard" placement="header" />
          <div className={`${css.card} ${css.bar}`}>
            <span className={css.barIcon} data-on={s.enabled} aria-hidden>
              <Icon name="bolt" size={24} />
            </span>
            <div className={css.barTitles}>
              <div className={css.titleRow}>
                <h2 className={css.title}>{textOf("navLiveBoost")}</h2>
                <span className="mantine-Badge-root" data-status data-on={on}>
                  <Pill on={on} spinning={tearingDown}>
                    {textOf(label)}
                  </Pill>
                </span>
              </div>
              <p className={css.subtitle}>{textOf(subtitle)}</p>
              <p className={css.text}>
                {textOf(bar.state === "releasing" && bar.retry ? retryTexts[bar.retry] : description)}
              </p>
            </div>
            <div className={css.controls}>
              <Tooltip label={textOf("lbToggle")}>
                <Switch
                  size="md"
                  checked={s.enabled}
                  onChange={(e) => s.actions.setEnabled(e.currentTarget.checked)}
                  aria-label={textOf("lbToggle")}
                />
              </Tooltip>
              <Tooltip label={textOf("lbAdvanced")}>
                <ActionIcon
                  variant="default"
                  size="lg"
                  aria-label={textOf("lbAdvanced")}
                  onClick={s.actions.openAdvanced}
                >
                  <Icon name="adjustmentsHorizontal" size={18} />
                </ActionIcon>
              </Tooltip>
              <Tooltip label={textOf("lbRerunSetup")}>
                <ActionIcon
                  variant="default"
                  size="lg"
                  aria-label={textOf("lbRerunSetup")}
                  onClick={() => s.actions.restartSetup("restart_setup")}
                >
                  <Icon name="refresh" size={18} />
                </ActionIcon>
              </Tooltip>
            </div>
          </div>
          {status.warnings.length > 0 && (
            <div className={css.banners}>
              {status.warnings.map((w) => (
                <WarningBanner key={bannerKey(w)} warning={w} />
              ))}
            </div>
          )}
          <ActiveGamesSection
            entries={status.boostedGames}
            tearingDown={tearingDown}
            missing={status.missingProfileWarnings}
            backgroundControl={status.backgroundControl.isActive}
            mode={s.coreDirectorMode}
          />
          <div className={css.pair}>
            <ServiceControlCard
              sc={sources.serviceControl}
              gameDetected={gameDetected}
              subtitle={serviceControlPresetLabel(s.serviceOptimizerProfile, s.customServiceControlPresetsById)}
            />
            <IsolationCard
              store={store}
              bi={sources.backgroundIsolation}
              gameDetected={gameDetected}
              constraintShown={
                sources.backgroundIsolation.active &&
                s.enabled &&
                !tearingDown &&
                sources.backgroundIsolation.layoutConstraint !== null
              }
              mode={s.coreDirectorMode}
              subtitle={
                sources.backgroundIsolation.active
                  ? sources.backgroundIsolation.preset === "custom"
                    ? s.backgroundIsolationPreset.startsWith("custom:")
                      ? isolationPresetLabel(s.backgroundIsolationPreset, s.customIsolationPresetsById)
                      : textOf("lbPresetLabel", { name: textOf("lbPresetCustom") })
                    : isolationPresetLabel(sources.backgroundIsolation.preset, {})
                  : isolationPresetLabel(s.backgroundIsolationPreset, s.customIsolationPresetsById)
              }
            />
          </div>
          <SupportedGames
            installed={installed}
            groups={supportedGroups(
              installed.games,
              s.customProfilesByGameId,
              sources.recommendations.profilesByGameKey,
              s.coreDirectorMode,
            )}
            checking={s.coreDirectorMode === "auto" && sources.recommendations.isLoading}
            backgroundControl={backgroundControlActive(s)}
          />
        </div>
      </ActiveGameView>
    </OverrideLink.Provider>
  );
}

function Pill({ on, spinning, children }: { on: boolean; spinning: boolean; children: ReactNode }) {
  return (
    <span
      className={css.chip}
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 4,
        ...(on
          ? { background: "var(--mantine-color-green-light)", color: "var(--mantine-color-green-light-color)" }
          : {}),
      }}
    >
      {spinning ? (
        <Loader size={10} aria-label={textOf("lbStatusReleasing")} data-spinner />
      ) : (
        <Icon name="bolt" size={12} />
      )}
      {children}
    </span>
  );
}

const bannerKey = (w: RuntimeWarning) =>
  [w.variant, w.messageId, w.actionId ?? "", w.interpolationValues?.processName ?? ""].join("|");

function WarningBanner({ warning }: { warning: RuntimeWarning }) {
  const link = useContext(OverrideLink);
  const text = warningText(warning.messageId, warning.interpolationValues);
  return (
    <Alert
      color={warning.variant === "warning" ? "yellow" : "blue"}
      variant="light"
      icon={<Icon name={warning.variant === "warning" ? "warning" : "info"} size={18} />}
      data-warning={warning.messageId}
    >
      <Marked text={text} parts={warning.actionId === overrideAction ? { 0: link } : {}} />
    </Alert>
  );
}

function ActiveGamesSection(props: {
  entries: RuntimeEntry[];
  tearingDown: boolean;
  missing: RuntimeWarning[];
  backgroundControl: boolean;
  mode: "auto" | "manual" | "disabled";
}) {
  const { gameIcons } = useActiveGame();
  const { entries } = props;
  return (
    <section className={css.section} aria-label={textOf("lbActiveGames")}>
      <div className={css.sectionHead}>
        <h3 className={css.sectionTitle}>{textOf("lbActiveGames")}</h3>
        <span className={css.chip}>{textOf("lbDetectedCount", { count: entries.length })}</span>
      </div>
      {entries.length === 0 ? (
        <div className={css.card}>
          <p className={css.text}>{textOf("lbNoGamesRunning")}</p>
        </div>
      ) : (
        <div className={css.grid}>
          {entries.map((e) => {
            const missing = props.missing.find((w) => w.interpolationValues?.processName === e.gameName);
            return (
              <GameCard
                key={e.gameId}
                entry={e}
                icon={gameIcons[e.gameId]}
                {...props}
                missingText={missing ? warningText(missing.messageId, missing.interpolationValues) : null}
              />
            );
          })}
        </div>
      )}
    </section>
  );
}

function GameCard({
  entry,
  icon,
  tearingDown,
  missingText,
  backgroundControl,
  mode,
}: {
  entry: RuntimeEntry;
  icon: string | null | undefined;
  tearingDown: boolean;
  missingText: string | null;
  backgroundControl: boolean;
  mode: "auto" | "manual" | "disabled";
}) {
  const link = useContext(OverrideLink);
  const line = statusLine(entry, tearingDown, missingText, backgroundControl, mode);
  const second = missingText === null && !tearingDown ? warningLine(entry) : null;
  const tag = tearingDown
    ? "lbTagClosing"
    : entry.isBoosted
      ? "lbTagCoreDirector"
      : backgroundControl
        ? "lbTagBackgroundControl"
        : "lbTagDetected";
  return (
    <article className={css.card} data-game={entry.gameId}>
      <div className={css.gameHead}>
        <GameIcon src={icon} />
        <h4 className={css.gameName}>{entry.gameName}</h4>
        <span className={css.stateIcon} data-lit={entry.isBoosted || backgroundControl}>
          {tearingDown ? (
            <Loader size={14} />
          ) : (
            <Icon name={entry.isBoosted || backgroundControl ? "bolt" : "monitor"} size={16} />
          )}
        </span>
        <span className={css.chip}>{textOf(tag)}</span>
      </div>
      <p className={css.line} data-status-line>
        {line.kind === "closing" && textOf("lbGameClosed")}
        {line.kind === "missingProfile" && <Marked text={line.text} parts={{ 0: link }} />}
        {line.kind === "text" && textOf(line.name)}
        {line.kind === "source" && (
          <>
            {textOf(line.label ?? "lbNoProfileApplied")}
            {line.maskKind && ` · ${textOf(line.maskKind)}`}
          </>
        )}
      </p>
      {second && (
        <p className={css.line} data-tone={second.tone}>
          {textOf(second.label)}:{" "}
          {entry.warningMessageId
            ? warningText(entry.warningMessageId, {
                processName: entry.gameName,
                ...(entry.warningInterpolationValues ?? {}),
              })
            : entry.warning}
        </p>
      )}
      {entry.childProcesses.length > 0 && (
        <details className={css.disclosure}>
          <summary>{textOf("lbInheritedCount", { count: entry.childProcesses.length })}</summary>
          <ul className={css.pids}>
            {entry.childProcesses.map((c) => (
              <li key={c.pid}>
                {c.name} · {textOf("lbPid", { pid: c.pid })}
              </li>
            ))}
          </ul>
        </details>
      )}
    </article>
  );
}

function Headline({ text, tag, tone }: { text: string; tag?: string; tone?: "success" | "warning" }) {
  return (
    <p className={`${css.headline} ${tone === "success" ? css.success : tone === "warning" ? css.warnText : ""}`}>
      {text}
      {tag && <span className={css.chip}>{textOf(tag)}</span>}
    </p>
  );
}

function ServiceControlCard({
  sc,
  gameDetected,
  subtitle,
}: {
  sc: ServiceControlState;
  gameDetected: boolean;
  subtitle: string;
}) {
  const card = serviceCard(sc, gameDetected);
  return (
    <section
      className={css.card}
      aria-label={textOf("lbServiceControl")}
      data-card="service-control"
      data-state={card.kind}
    >
      <div className={css.cardHead}>
        <div className={css.cardTitles}>
          <h3 className={css.sectionTitle}>{textOf("lbServiceControl")}</h3>
          <p className={css.text}>{subtitle}</p>
        </div>
      </div>
      <div className={css.cardBody}>
        {card.kind === "active" && (
          <>
            <Headline text={textOf("lbServicesPaused", { count: card.names.length })} tag="lbTagActive" />
            <p className={css.text}>{textOf("lbServicesRestoredOnExit")}</p>
            <Chips names={card.names} />
          </>
        )}
        {card.kind === "releasing" && (
          <>
            <Headline text={textOf("lbReleasingServices")} tag="lbTagReleasing" />
            <p className={css.text}>
              {textOf(card.whilePlaying ? "lbServicesRestoringWhilePlaying" : "lbServicesRestoring")}
            </p>
            <Chips names={card.names} />
          </>
        )}
        {card.kind === "retry" && (
          <>
            <Headline text={textOf("lbServicesNotRestored")} tone="warning" />
            <p className={css.text}>{textOf("lbStillPaused")}</p>
            <Chips names={card.names} />
          </>
        )}
        {card.kind === "restored" && <Headline text={textOf("lbServicesRestored")} tone="success" />}
        {card.kind === "idle" && (
          <p className={css.text}>{textOf(card.active ? "lbServiceControlActiveIdle" : "lbServiceControlIdle")}</p>
        )}
      </div>
    </section>
  );
}

function IsolationCard({
  store,
  bi,
  gameDetected,
  constraintShown,
  mode,
  subtitle,
}: {
  store: LiveBoostStore;
  bi: BackgroundIsolationState;
  gameDetected: boolean;
  constraintShown: boolean;
  mode: CoreDirectorMode;
  subtitle: string;
}) {
  const link = useContext(OverrideLink);
  const card = isolationCard(bi, gameDetected, constraintShown);
  const c = constraintShown ? constraintLines(bi.layoutConstraint, mode) : null;
  const constraint = c && { text: textOf(c.text, c.values), follow: c.follow && textOf(c.follow) };
  const repeated = bi.isolated.length > new Set(bi.isolated).size;
  const names = sortedDistinct(bi.isolated);
  const [managing, setManaging] = useState(false);
  return (
    <section
      className={css.card}
      aria-label={textOf("lbBackgroundIsolation")}
      data-card="background-isolation"
      data-state={card.kind}
    >
      <div className={css.cardHead}>
        <div className={css.cardTitles}>
          <h3 className={css.sectionTitle}>{textOf("lbBackgroundIsolation")}</h3>
          <p className={css.text}>{subtitle}</p>
        </div>
        <Button size="xs" variant="default" onClick={() => setManaging(true)}>
          {textOf("lbManageIsolationPresets")}
        </Button>
        <PresetsManager
          kind="isolation"
          store={store}
          opened={managing}
          selectable
          onClose={() => setManaging(false)}
        />
      </div>
      <div className={css.cardBody}>
        {card.kind === "active" && (
          <>
            <Headline text={textOf("lbProcessesIsolated", { count: bi.isolated.length })} tag="lbTagActive" />
            {card.withText && <p className={css.text}>{textOf("lbProcessesLimited")}</p>}
          </>
        )}
        {constraint && (
          <Alert color="yellow" variant="light" p="xs" data-constraint={bi.layoutConstraint?.reason}>
            {constraint.text}
            {constraint.follow && (
              <>
                {" "}
                <Marked text={constraint.follow} parts={{ 0: link }} />
              </>
            )}
          </Alert>
        )}
        {card.kind === "active" && <Chips names={card.names} />}
        {card.kind === "releasing" && (
          <>
            <Headline text={textOf("lbReleasingProcesses")} tag="lbTagReleasing" />
            <p className={css.text}>
              {textOf(card.whilePlaying ? "lbProcessesReleasingWhilePlaying" : "lbProcessesReleasing")}
            </p>
            <Chips names={card.names} />
          </>
        )}
        {card.kind === "notReleased" && (
          <>
            <Headline text={textOf("lbProcessesNotReleased")} tone="warning" />
            {card.names.length > 0 && (
              <>
                <p className={css.text}>{textOf("lbStillIsolated")}</p>
                <Chips names={card.names} />
              </>
            )}
          </>
        )}
        {card.kind === "verifying" && (
          <>
            <Headline text={textOf("lbVerifyingRelease")} tag="lbTagVerifying" />
            <p className={css.text}>{textOf("lbKeepChecking")}</p>
          </>
        )}
        {card.kind === "released" && <Headline text={textOf("lbProcessesReleased")} tone="success" />}
        {card.kind === "idle" && (
          <p className={css.text}>{textOf(card.active ? "lbIsolationActiveIdle" : "lbIsolationIdle")}</p>
        )}
        {repeated &&
          names.length > 0 &&
          (card.kind === "active" || card.kind === "releasing" || card.kind === "notReleased") && (
            <p className={css.text}>
              {textOf("lbRepeatNote", { processCount: bi.isolated.length, nameCount: names.length })}
            </p>
          )}
      </div>
    </section>
  );
}

function SupportedGames({
  installed,
  groups,
  checking,
  backgroundControl,
}: {
  installed: ReturnType<typeof useInstalledGames>;
  groups: GameGroup[];
  checking: boolean;
  backgroundControl: boolean;
}) {
  const link = useContext(OverrideLink);
  const [open, setOpen] = useState(false);
  const [reloading, setReloading] = useState(false);
  const [reloadError, setReloadError] = useState<string | null>(null);
  const router = useRouter();
  const path = normalisePath(usePathname() ?? "/");
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const reload = () => {
    setOpen(true);
    setReloading(true);
    setReloadError(null);
    invoke("refresh_installed_apps_cache")
      .then(() => installed.refetch())
      .catch((error: unknown) => live.current && setReloadError(errorText(error)))
      .finally(() => live.current && setReloading(false));
  };
  const error = reloadError ?? installed.error;
  const lists: [string, GameGroup[]][] = [
    ["lbCoreDirectorProfiles", groups.filter((g) => g.kind === "recommended")],
    ["lbCustomOverrides", groups.filter((g) => g.kind === "custom")],
    ["lbCompatibleGames", groups.filter((g) => g.kind === "supported")],
  ];
  const counts = {
    coreDirectorCount: lists[0]![1].length,
    customCount: lists[1]![1].length,
    compatibleCount: lists[2]![1].length,
  };
  const go = (route: string) => {
    if (route !== path) router.push(route);
  };
  return (
    <section className={`${css.card} ${css.section}`} data-section="supported-games">
      <div className={css.sectionHead}>
        <button
          type="button"
          className={css.toggle}
          aria-expanded={open}
          aria-controls="supported-games-body"
          onClick={() => setOpen((o) => !o)}
        >
          <h3 className={css.sectionTitle}>{textOf("lbSupportedGames")}</h3>
          <span className={css.chip}>{textOf("lbGamesCount", { count: groups.length })}</span>
        </button>
        <Tooltip label={textOf("lbReloadSupported")}>
          <ActionIcon variant="subtle" aria-label={textOf("lbReloadSupported")} disabled={reloading} onClick={reload}>
            {reloading ? <Loader size={14} /> : <Icon name="refresh" size={16} />}
          </ActionIcon>
        </Tooltip>
        <Tooltip label={textOf(open ? "lbCollapseSupported" : "lbExpandSupported")}>
          <ActionIcon
            variant="subtle"
            aria-label={textOf(open ? "lbCollapseSupported" : "lbExpandSupported")}
            aria-expanded={open}
            onClick={() => setOpen((o) => !o)}
          >
            <span className={css.chevron} data-open={open}>
              <Icon name="chevronDown" size={16} />
            </span>
          </ActionIcon>
        </Tooltip>
      </div>
      {open && (
        <div id="supported-games-body" className={css.section}>
          <p className={css.text}>{textOf("lbSupportedIntro")}</p>
          {backgroundControl && <p className={css.text}>{textOf("lbCompatibleNote")}</p>}
          {groups.length > 0 && !checking && <p className={css.text}>{textOf("lbSupportedCounts", counts)}</p>}
          {installed.isLoading ? (
            <p className={css.text}>{textOf("lbLoadingInstalled")}</p>
          ) : error ? (
            <Alert color="red" variant="light" p="xs" role="alert">
              {error}
            </Alert>
          ) : null}
          {!installed.isLoading && groups.length === 0 && !error && (
            <p className={css.text}>{textOf("lbNoSupportedGames")}</p>
          )}
          {!installed.isLoading && groups.length > 0 && checking && (
            <p className={css.text}>{textOf("lbCheckingProfiles")}</p>
          )}
          {!installed.isLoading &&
            !checking &&
            lists.map(([title, list]) =>
              list.length === 0 ? null : (
                <div key={title} className={css.section}>
                  <h4 className={css.sectionTitle}>{textOf(title)}</h4>
                  <ul className={css.list}>
                    {list.map((g) => (
                      <li key={g.name} className={css.row}>
                        <GameIcon src={g.icon} />
                        <span>{g.name}</span>
                        <span className={css.chip}>{textOf(groupTag(g))}</span>
                      </li>
                    ))}
                  </ul>
                  {title === "lbCompatibleGames" && backgroundControl && (
                    <p className={css.text}>{textOf("lbCompatibleNote")}</p>
                  )}
                </div>
              ),
            )}
          <p className={css.text}>
            <Marked
              text={textOf("lbSupportedFooter")}
              parts={{
                0: (inner) => (
                  <button
                    type="button"
                    className={css.link}
                    onClick={() => openUrl(helpSite + supportedTitlesPath).catch((e: unknown) => console.error(e))}
                  >
                    {inner}
                  </button>
                ),
                1: link,
                2: (inner) => (
                  <button type="button" className={css.link} onClick={() => go("/get-help")}>
                    {inner}
                  </button>
                ),
              }}
            />
          </p>
        </div>
      )}
    </section>
  );
}
