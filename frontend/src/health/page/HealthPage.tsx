"use client";
// The health centre: the score with its breakdown, the issues that need attention with a
// one-click fix for low storage, the system-checks summary, recent maintenance and the hardware
// insights.
import { Badge, Button, Group, VisuallyHidden } from "@mantine/core";
import { useLingui } from "@lingui/react";
import Link from "next/link";
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { useServiceConnection } from "../../shell/bridge/ServiceConnectionProvider";
import { Icon } from "../../shell/kit/icons";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { useOptionValues, useOptionsDispatch } from "../../shell/options/OptionsStateProvider";
import { writeOption } from "../../shell/options/store";
import { useCapabilities } from "../../shell/startup/CapabilitiesProvider";
import { useSystemState } from "../../shell/startup/GlobalStateProvider";
import { ActionProgress } from "../actions/ActionProgress";
import { useHealthActionRunner } from "../actions/useHealthActionRunner";
import { ActionBusyError } from "../actions/runner";
import type { Snapshot } from "../evaluate";
import { useHealth } from "../HealthProvider";
import { StatusHold } from "../hold";
import type { HealthStatus, IssueId } from "../issues";
import { alertOf, isCovered, windowsUpdate } from "../windowsUpdate";
import {
  attentionCandidates,
  issueTitle,
  scoreReason,
  segmentShare,
  showSystemChecksHeading,
  sortChecks,
  visibleNotifications,
  type AttentionNotification,
  type ScoreCheck,
} from "./attention";
import { updateRowView } from "./updateRow";
import { maintenanceRows, runDialog, scansDialog, type DialogFact, type MaintenanceRow } from "./maintenance";
import { HardwareInsights } from "./HardwareInsights";
import { i18n } from "../../shell/i18n/catalogue";
import { optimizerReports } from "../../optimize/stores";
import { useRouter } from "next/navigation";
import css from "./healthPage.module.css";

const domains = ["storage", "cpu", "ram"] as const;

// The notifications held by the 3 s rule per domain; a change of that domain's dismissals shows
// at once.
function useHeldNotifications(
  candidates: AttentionNotification[],
  ignored: readonly IssueId[],
): AttentionNotification[] {
  const hold = useRef(new StatusHold<AttentionNotification | null>());
  const [now, setNow] = useState(() => Date.now());
  const held = domains
    .map((d) => {
      const n = candidates.find((c) => c.domain === d) ?? null;
      const bypass = ignored.filter((i) => i.startsWith(d + ".")).join(",");
      return hold.current.update(d, n, n?.issue ?? "none", bypass, now);
    })
    .filter((n): n is AttentionNotification => n !== null);
  const due = hold.current.nextDue();
  useEffect(() => {
    if (due === null) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, due - Date.now()));
    return () => clearTimeout(timer);
  }, [due]);
  useEffect(() => setNow(Date.now()), [candidates]);
  return held;
}

interface Check extends ScoreCheck {
  title: string;
  message: string;
  icon: string;
  issues: IssueId[];
}

function ScoreButton({ score, checks, onOpen }: { score: number; checks: Check[]; onOpen: () => void }) {
  return (
    // Named by what it shows (the score read as "{score} out of 100", the label, the reason and
    // "View breakdown"), so that the name a speech user says is the text on the button.
    <button type="button" className={css.score} onClick={onOpen}>
      <span className={css.scoreValue} aria-hidden>
        {score}
      </span>
      <VisuallyHidden>{textOf("hpScoreValue", { score })}, </VisuallyHidden>
      <span className={css.scoreTexts}>
        <span className={css.scoreLabel}>{textOf("hpScore")}</span>
        <span className={css.scoreReason}>{scoreReason(checks)}</span>
        <span className={css.segments} aria-hidden>
          {checks.map((c) => (
            <span key={c.key} className={css.segment} data-status={c.status ?? "none"}>
              <span style={{ width: `${segmentShare(c.status) * 100}%` }} />
            </span>
          ))}
        </span>
      </span>
      <span className={css.viewMore}>
        {textOf("hpViewBreakdown")} <Icon name="chevronRight" size={14} />
      </span>
    </button>
  );
}

function BreakdownDialog({
  opened,
  onClose,
  score,
  checks,
}: {
  opened: boolean;
  onClose: () => void;
  score: number;
  checks: Check[];
}) {
  const { dismissals } = useHealth();
  const heading = useRef<HTMLHeadingElement>(null);
  const change = dismissals.lastChange;
  const [announced, setAnnounced] = useState<string | null>(null);
  const ignore = (issue: IssueId) => {
    dismissals.requestIgnore(issue);
    heading.current?.focus();
  };
  useEffect(() => {
    if (opened && change)
      setAnnounced(
        textOf(change.kind === "ignored" ? "hpIssueIgnored" : "hpIssueRestored", { title: issueTitle(change.issue) }),
      );
  }, [change, opened]);
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      title={
        <span ref={heading} tabIndex={-1}>
          {textOf("hpScoreButton")}
        </span>
      }
      size="lg"
      centered
    >
      <div className={css.overall}>
        <div>
          <div className={css.rowTitle}>{textOf("hpOverallScore")}</div>
          <div className={css.rowStatus}>{textOf("hpOverallShare")}</div>
        </div>
        <div className={css.overallValue}>
          {score} <span className={css.rowStatus}>{textOf("hpOutOf")}</span>
        </div>
      </div>
      <ul className={css.checkList}>
        {sortChecks(checks).map((c) => (
          <li key={c.key} className={css.check} data-status={c.status ?? "none"}>
            <span className={css.rowIcon} data-status={c.status ?? "none"}>
              <Icon name={c.icon} size={16} />
            </span>
            <div className={css.rowMain}>
              <div className={css.rowTitle}>{c.title}</div>
              <div className={css.rowStatus}>{c.message}</div>
              {c.issues.map((issue) => (
                <div key={issue} className={css.issue}>
                  <span>{issueTitle(issue)}</span>
                  <Button
                    size="compact-xs"
                    variant="subtle"
                    onClick={() => ignore(issue)}
                    aria-label={textOf("hpIgnoreNamed", { label: issueTitle(issue) })}
                  >
                    {textOf("hpIgnoreIssue")}
                  </Button>
                </div>
              ))}
            </div>
          </li>
        ))}
      </ul>
      {dismissals.ignoredIssues.length > 0 && (
        <section className={css.ignored}>
          <h3 className={css.sectionHeading}>{textOf("hpIgnoredIssues")}</h3>
          <p className={css.rowStatus}>{textOf("hpIgnoredInfo")}</p>
          {dismissals.ignoredIssues.map((issue) => (
            <div key={issue} className={css.issue}>
              <span>{issueTitle(issue)}</span>
              <Button
                size="compact-xs"
                variant="light"
                onClick={() => {
                  dismissals.restore(issue);
                  heading.current?.focus();
                }}
                aria-label={textOf("hpRestoreNamed", { title: issueTitle(issue) })}
              >
                {textOf("hpRestore")}
              </Button>
            </div>
          ))}
        </section>
      )}
      <div role="status" className={css.srOnly}>
        {announced}
      </div>
    </Modal>
  );
}

function ConfirmIgnore() {
  const { dismissals } = useHealth();
  const issue = dismissals.pendingConfirmation;
  return (
    <Modal
      opened={issue !== null}
      onClose={dismissals.cancelPending}
      title={textOf("hpConfirmTitle")}
      centered
      zIndex={400}
    >
      <p className={css.dialogText}>{issue ? textOf("hpConfirmText", { title: issueTitle(issue) }) : null}</p>
      <Group justify="flex-end">
        <Button variant="default" onClick={dismissals.cancelPending}>
          {textOf("hpCancel")}
        </Button>
        <Button color="red" onClick={dismissals.confirmPending}>
          {textOf("hpIgnoreIssue")}
        </Button>
      </Group>
    </Modal>
  );
}

function NotificationDialog({ notification, onClose }: { notification: AttentionNotification; onClose: () => void }) {
  const { dismissals } = useHealth();
  const { capabilities } = useCapabilities();
  const { markFailureShown } = useServiceConnection();
  const options = useOptionValues("appliedHealthChecks");
  const dispatch = useOptionsDispatch();
  const [following, setFollowing] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const applied = useRef(options.appliedHealthChecks);
  applied.current = options.appliedHealthChecks;
  const runner = useHealthActionRunner("disk_cleanup", ["disk_cleanup"], {
    onFailure: (payload) => {
      if (following) markFailureShown(payload);
    },
    onComplete: (operation) => {
      if (!applied.current.includes(operation))
        writeOption(dispatch, "appliedHealthChecks", [...applied.current, operation]);
    },
  });
  const showProgress = following && runner.run !== null;
  const fix = () => {
    setFollowing(true);
    setStartError(null);
    runner
      .start()
      .catch((error: unknown) =>
        setStartError(error instanceof ActionBusyError ? error.message : textOf("haActionFailed")),
      );
  };
  const close = () => {
    if (showProgress && !runner.running) void runner.dismiss();
    onClose();
  };
  const failed = runner.run?.status === "failed";
  // Ignoring the issue (after the confirmation for critical ones) closes its dialog.
  const ignoredNow = dismissals.ignoredIssues.includes(notification.issue);
  useEffect(() => {
    if (ignoredNow) onClose();
  }, [ignoredNow, onClose]);
  return (
    <Modal
      opened
      onClose={close}
      title={notification.title}
      centered
      size="md"
      trapFocus={dismissals.pendingConfirmation === null}
      closeOnEscape={dismissals.pendingConfirmation === null}
    >
      {showProgress && runner.run ? (
        <ActionProgress run={runner.run} />
      ) : (
        <>
          <p className={css.dialogText}>{notification.description}</p>
          <h3 className={css.sectionHeading}>{textOf("hpRecommended")}</h3>
          <ul className={css.recommendations}>
            {notification.recommendations.map((r) => (
              <li key={r}>{r}</li>
            ))}
          </ul>
          {notification.domain === "storage" && capabilities.diskUsage && (
            <Link href="/health/disk-usage" className={css.link}>
              {textOf("hpSeeSpace")}
            </Link>
          )}
          {startError && (
            <p className={css.error} role="alert">
              {startError}
            </p>
          )}
        </>
      )}
      <Group justify="flex-end" mt="md">
        {showProgress ? (
          failed ? (
            <>
              <Button variant="default" onClick={close}>
                {textOf("close")}
              </Button>
              <Button
                onClick={() => {
                  void runner.dismiss().then(fix);
                }}
              >
                {textOf("hpTryAgain")}
              </Button>
            </>
          ) : (
            <Button onClick={close} disabled={runner.running}>
              {textOf("hpDone")}
            </Button>
          )
        ) : (
          <>
            <Button variant="default" onClick={() => dismissals.requestIgnore(notification.issue)}>
              {textOf("hpIgnore")}
            </Button>
            {notification.action && <Button onClick={fix}>{textOf("hpFixNow")}</Button>}
          </>
        )}
      </Group>
    </Modal>
  );
}

// The row moves between "Needs attention" and the system checks; its dialog's state is the page's.
function WindowsUpdateRow({ open, setOpen }: { open: boolean; setOpen: (open: boolean) => void }) {
  const wu = useStore(windowsUpdate.store);
  const [opening, setOpening] = useState(false);
  const [openFailed, setOpenFailed] = useState(false);
  const view = updateRowView(wu, Date.now());
  const openSettings = () => {
    setOpening(true);
    setOpenFailed(false);
    windowsUpdate
      .openWindowsUpdate()
      .catch(() => setOpenFailed(true))
      .finally(() => setOpening(false));
  };
  return (
    <>
      <Row
        icon="download"
        title={textOf("hpWuTitle")}
        status={view.subtitle ? `${view.status} — ${view.subtitle}` : view.status}
        tone={view.tone ?? undefined}
        attention={view.attention}
        onClick={() => setOpen(true)}
      />
      <Modal opened={open} onClose={() => setOpen(false)} title={textOf("hpWuTitle")} centered size="md">
        <h3 className={css.dialogHeading}>{view.heading}</h3>
        {view.checkedLine && <p className={css.rowStatus}>{view.checkedLine}</p>}
        {view.notes.map((n) => (
          <p key={n} className={css.dialogText}>
            {n}
          </p>
        ))}
        {openFailed && (
          <p className={css.error} role="alert">
            {textOf("hpWuOpenFailed")}
          </p>
        )}
        <Group justify="flex-end" mt="md">
          <Button variant="default" loading={wu.checking} onClick={() => void windowsUpdate.check()}>
            {textOf("hpWuCheck")}
          </Button>
          {view.hasAlert &&
            (view.ignored ? (
              <Button variant="default" onClick={windowsUpdate.restoreNotifications}>
                {textOf("hpWuRestore")}
              </Button>
            ) : (
              <Button variant="default" onClick={windowsUpdate.ignoreAlert}>
                {textOf("hpWuIgnore")}
              </Button>
            ))}
          <Button variant={view.attention ? "filled" : "light"} onClick={openSettings} disabled={opening}>
            {textOf(opening ? "hpWuOpening" : "hpWuOpen")}
          </Button>
        </Group>
      </Modal>
    </>
  );
}

function Row({
  icon,
  title,
  status,
  tone,
  attention,
  onClick,
}: {
  icon: string;
  title: string;
  status: string;
  tone?: string;
  attention?: boolean;
  onClick?: () => void;
}) {
  return (
    <button
      type="button"
      className={css.row}
      data-tone={tone}
      data-attention={attention ? "" : undefined}
      onClick={onClick}
      aria-label={`${title}, ${status}`}
      disabled={!onClick}
    >
      <span className={css.rowIcon} data-tone={tone}>
        <Icon name={icon} size={16} />
      </span>
      <span className={css.rowMain}>
        <span className={css.rowTitle}>{title}</span> <span className={css.rowStatus}>{status}</span>
      </span>
      {onClick && <Icon name="chevronRight" size={16} />}
    </button>
  );
}

function FactList({ facts }: { facts: DialogFact[] }) {
  return (
    <dl className={css.facts}>
      {facts.map((f) => (
        <div key={f.label} className={css.fact}>
          <dt>{f.label}</dt>
          <dd>{f.value}</dd>
        </div>
      ))}
    </dl>
  );
}

function MaintenanceDialog({ which, onClose }: { which: MaintenanceRow | null; onClose: () => void }) {
  const reports = useStore(optimizerReports.store);
  const router = useRouter();
  const locale = i18n.locale || "en";
  const go = (href: string) => {
    onClose();
    router.push(href);
  };
  let body: React.ReactNode = null;
  let footer: { text: string; href: string } | null = null;
  if (which?.key === "run") {
    const view = runDialog(reports, locale);
    footer = view.footer;
    body = (
      <>
        {(view.tag || view.time) && (
          <Group gap="xs" mb="sm">
            {view.tag && (
              <Badge color={view.tag.tone === "success" ? "teal" : "red"} variant="light">
                {view.tag.text}
              </Badge>
            )}
            {view.time && <span className={css.rowStatus}>{view.time}</span>}
          </Group>
        )}
        {view.heading && <h3 className={css.dialogHeading}>{view.heading}</h3>}
        {view.text && <p className={css.dialogText}>{view.text}</p>}
        {view.facts.length > 0 && <FactList facts={view.facts} />}
      </>
    );
  } else if (which?.key === "scans") {
    const view = scansDialog(reports, locale);
    footer = { text: textOf("hpManage"), href: which.href };
    body = (
      <>
        <Group gap="xs" mb="sm">
          <Badge
            color={which.tone === "success" ? "teal" : which.tone === "warning" ? "yellow" : "gray"}
            variant="light"
          >
            {which.status}
          </Badge>
        </Group>
        {view.text && <p className={css.dialogText}>{view.text}</p>}
        {view.facts.length > 0 && <FactList facts={view.facts} />}
      </>
    );
  }
  return (
    <Modal opened={which !== null} onClose={onClose} title={which?.title} centered size="md">
      {body}
      {footer && (
        <Group justify="flex-end" mt="md">
          <Button onClick={() => go(footer.href)}>{footer.text}</Button>
        </Group>
      )}
    </Modal>
  );
}

function RecentMaintenance() {
  const reports = useStore(optimizerReports.store);
  const [opened, setOpened] = useState<MaintenanceRow | null>(null);
  useEffect(() => void optimizerReports.load(), []);
  const rows = maintenanceRows(reports, Date.now());
  // The dialog follows the store: its row is looked up again on every render.
  const shown = opened ? (rows.find((r) => r.key === opened.key) ?? null) : null;
  return (
    <section className={css.group}>
      <h2 className={css.sectionHeading}>{textOf("hpRecentMaintenance")}</h2>
      {rows.map((r) => (
        <Row
          key={r.key}
          icon={r.key === "run" ? "bolt" : "clock"}
          title={r.title}
          status={r.subtitle ? `${r.status} — ${r.subtitle}` : r.status}
          tone={r.tone ?? undefined}
          onClick={() => setOpened(r)}
        />
      ))}
      <MaintenanceDialog which={shown} onClose={() => setOpened(null)} />
    </section>
  );
}

const componentIcons: Record<string, string> = {
  cpu: "cpu",
  gpu: "gpu",
  ram: "memory",
  storage: "storage",
  network: "network",
};

export function HealthPage() {
  useLingui();
  const health = useHealth();
  const { system } = useSystemState();
  const { platform } = useCapabilities();
  const options = useOptionValues("temperatureUnit");
  const wu = useStore(windowsUpdate.store);
  const windows = platform === "windows";
  const [breakdown, setBreakdown] = useState(false);
  const [wuOpen, setWuOpen] = useState(false);
  // The notification as it was opened: the dialog stays while a fix changes the readings.
  const [opened, setOpened] = useState<AttentionNotification | null>(null);
  const dismissalsReady = health.dismissals.status !== "loading";
  const unit = options.temperatureUnit === "f" ? "f" : "c";
  const candidates = useMemo(
    () => (dismissalsReady ? attentionCandidates(system as Snapshot | null, unit) : []),
    [system, unit, dismissalsReady],
  );
  const ignored = health.dismissals.ignoredIssues;
  const notifications = visibleNotifications(useHeldNotifications(candidates, ignored), ignored);

  const checks: Check[] = (["cpu", "gpu", "ram", "storage", "network"] as const).map((k) => {
    const card = health.metrics[k];
    return {
      key: k,
      status: card.health as HealthStatus,
      title: card.title,
      message: card.healthResult.message,
      icon: componentIcons[k] ?? "health",
      issues: card.healthResult.issues,
    };
  });
  if (windows && health.windowsUpdateHealth?.status)
    checks.push({
      key: "windowsUpdate",
      status: health.windowsUpdateHealth.status,
      title: textOf("haUtilUpdates"),
      message: health.windowsUpdateHealth.message,
      icon: "download",
      issues: [],
    });
  const alert = alertOf(wu.result);
  const updateAttention = windows && alert !== null && !isCovered(alert, wu.ignoredAlert);
  const anyDismissed = candidates.some((c) => ignored.includes(c.issue));
  const waiting = !dismissalsReady || !system;

  return (
    <div className={css.page}>
      <h1 className={css.heading}>{textOf("hpOverview")}</h1>
      <ScoreButton score={health.overallHealthScore} checks={checks} onOpen={() => setBreakdown(true)} />
      <BreakdownDialog
        opened={breakdown}
        onClose={() => setBreakdown(false)}
        score={health.overallHealthScore}
        checks={checks}
      />
      {(notifications.length > 0 || updateAttention) && (
        <section className={css.group}>
          <h2 className={css.sectionHeading}>{textOf("hpNeedsAttention")}</h2>
          {notifications.map((n) => (
            <Row
              key={n.issue}
              icon={n.domain === "storage" ? "storage" : n.domain === "cpu" ? "thermometer" : "memory"}
              title={n.title}
              status={n.description}
              tone={n.critical ? "danger" : "warning"}
              onClick={() => setOpened(n)}
            />
          ))}
          {updateAttention && <WindowsUpdateRow open={wuOpen} setOpen={setWuOpen} />}
        </section>
      )}
      <section className={css.group}>
        {showSystemChecksHeading(updateAttention, windows, notifications.length) && (
          <h2 className={css.sectionHeading}>{textOf("hpSystemChecks")}</h2>
        )}
        {notifications.length === 0 &&
          !updateAttention &&
          (waiting || anyDismissed ? (
            <Row
              icon="info"
              title={textOf("hpRecommended")}
              status={textOf(waiting ? "hpWaiting" : "hpIssuesIgnored")}
            />
          ) : (
            <Row icon="check" title={textOf("hpNoActions")} status={textOf("haStatusGood")} tone="success" />
          ))}
        {windows && !updateAttention && <WindowsUpdateRow open={wuOpen} setOpen={setWuOpen} />}
      </section>
      <RecentMaintenance />
      <section className={css.group}>
        <HardwareInsights
          row={({ status, onClick }) => <Row icon="cpu" title={textOf("hiTitle")} status={status} onClick={onClick} />}
        />
      </section>
      {opened && <NotificationDialog key={opened.issue} notification={opened} onClose={() => setOpened(null)} />}
      <ConfirmIgnore />
    </div>
  );
}
