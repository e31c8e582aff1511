// The Windows Update row of the health page and its dialog, from the check store's state.
import { dateFormat } from "../../shell/i18n/catalogue";
import { textOf } from "../../shell/kit/texts";
import { relativeTime } from "../disk-usage/format";
import { alertOf, isCovered, type WindowsUpdateState } from "../windowsUpdate";

export interface UpdateRowView {
  status: string;
  subtitle: string | null;
  tone: "warning" | null;
  attention: boolean;
  heading: string;
  checkedLine: string | null;
  notes: string[];
  hasAlert: boolean;
  ignored: boolean;
}

const errorNotes: Record<string, string> = {
  incomplete: "hpWuNoteIncomplete",
  turnedOff: "hpWuNoteTurnedOff",
  managedByPolicy: "hpWuNotePolicy",
  busy: "hpWuNoteBusy",
  offline: "hpWuNoteOffline",
  timedOut: "hpWuNoteTimedOut",
};

type State = Pick<WindowsUpdateState, "result" | "checkedAt" | "ignoredAlert" | "checking" | "error">;

export function updateRowView(s: State, now: number): UpdateRowView {
  const alert = alertOf(s.result);
  const covered = alert !== null && isCovered(alert, s.ignoredAlert);
  const incomplete = s.error === "incomplete" || s.result?.state === "incomplete";
  const failed = s.error !== null && s.error !== "incomplete";
  let status: string;
  if (s.checking) status = textOf("hpWuChecking");
  else if (s.result?.rebootRequired) status = textOf("hpWuRestart");
  else if (s.result && s.result.updateCount > 0) status = textOf("hpWuCount", { count: s.result.updateCount });
  else if (s.error !== null || s.result?.state === "incomplete") status = textOf("hpWuUnavailable");
  else if (s.result) status = textOf("hpWuNone");
  else status = textOf("hpWuNotChecked");
  let suffix: string | null = null;
  if (!s.checking && alert) {
    if (covered) suffix = textOf("hpWuSuffixIgnored");
    else if (failed) suffix = textOf("hpWuSuffixPrevious");
    else if (incomplete) suffix = textOf("hpWuSuffixPartial");
  }
  if (suffix) status = `${status} · ${suffix}`;
  const checked = s.checkedAt ? Date.parse(s.checkedAt) : null;
  const subtitle =
    checked === null
      ? null
      : textOf(failed ? "hpWuPreviousFrom" : "hpWuLastChecked", { relativeCheckTime: relativeTime(checked, now) });
  const checkedLine =
    checked === null
      ? null
      : textOf(failed ? "hpWuPreviousFromAbs" : "hpWuLastCheckedAbs", {
          lastChecked: dateFormat({
            year: "numeric",
            month: "numeric",
            day: "numeric",
            hour: "numeric",
            minute: "2-digit",
            second: "2-digit",
          }).format(new Date(checked)),
        });
  const notes: string[] = [];
  if (s.result?.rebootRequired) notes.push(textOf("hpWuNoteRestart"));
  if (s.error !== null) notes.push(textOf(errorNotes[s.error] ?? "hpWuNoteOther"));
  if (covered) notes.push(textOf("hpWuNoteIgnored"));
  const bareRestart = s.result?.rebootRequired === true && s.result.updateCount === 0;
  if (s.error === null && !bareRestart) notes.push(textOf("hpWuNoteSettings"));
  const heading = s.result?.state === "completed" && !alert && !s.checking ? textOf("hpWuNone") : status;
  return {
    status,
    subtitle,
    tone: (alert && !covered) || failed || incomplete ? "warning" : null,
    attention: alert !== null && !covered,
    heading,
    checkedLine,
    notes,
    hasAlert: alert !== null,
    ignored: covered,
  };
}
